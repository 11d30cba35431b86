#include "app/passwords/Passwords.h"

#include "platform/Json.h"
#include "platform/JsonStream.h"
#include "platform/Utf8.h"

namespace PasswordCrypto {

namespace {

const QString kAlgorithm = QStringLiteral("AES-256-GCM");

// Chosen once; every file ever written is sealed with it.
constexpr char kAad[] = "arkel-passwords-seal1";
static_assert(sizeof(kAad) - 1 == 21);

// The three members with their types, other members passed over. The box is handed to `onBox` while it
// lies in the text, so opening decodes it without a copy of its megabytes first.
template <typename OnBox> bool readEnvelope(const QByteArray& json, qint64& v, QString& alg, OnBox&& onBox) {
    const std::optional<QString> text = strictUtf8(json);
    if (!text) return false;
    JsonStream stream(*text);
    bool hasV = false;
    bool hasAlg = false;
    bool hasBox = false;
    const bool ok = stream.object([&](QStringView key) {
        if (key == u"v") {
            const std::optional<qint64> value = stream.integer();
            if (value) v = *value;
            return hasV = value.has_value();
        }
        if (key == u"alg" || key == u"box") {
            const std::optional<QStringView> value = stream.string();
            if (!value) return false;
            if (key == u"alg") {
                alg = value->toString();
                hasAlg = true;
            } else {
                onBox(*value);
                hasBox = true;
            }
            return true;
        }
        return stream.skip();
    });
    return ok && stream.atEnd() && hasV && hasAlg && hasBox;
}

} // namespace

QByteArrayView aad() {
    return QByteArrayView(kAad, sizeof(kAad) - 1);
}

// Slashes are written as they are: the box is Base64, and a reader then takes it without unescaping.
QByteArray toJson(const Envelope& envelope) {
    const Json::Ordered record{{QStringLiteral("v"), envelope.v},
                               {QStringLiteral("alg"), envelope.alg},
                               {QStringLiteral("box"), envelope.box}};
    return Json::write(record, Json::Format{false, false});
}

std::optional<Envelope> envelopeFromJson(const QByteArray& json) {
    Envelope envelope;
    if (!readEnvelope(json, envelope.v, envelope.alg,
                      [&](QStringView box) { envelope.box = box.toString(); }))
        return std::nullopt;
    return envelope;
}

std::optional<Crypto::Key> newKey(const Crypto::RandomSource& source) {
    return Crypto::Key::random(source);
}

std::optional<QByteArray> seal(const QList<Login>& logins, const Crypto::Key& key,
                               const Crypto::RandomSource& source) {
    const std::optional<QByteArray> nonce = Crypto::randomBytes(Crypto::nonceBytes, source);
    if (!nonce) return std::nullopt;
    QByteArray plain = loginsToJson(logins);
    const std::optional<QByteArray> box = Crypto::sealGcm(plain, key, *nonce, aad());
    Crypto::wipe(plain);
    if (!box) return std::nullopt;
    return toJson(Envelope{1, kAlgorithm, QString::fromLatin1(box->toBase64())});
}

Opened open(const QByteArray& file, const Crypto::Key& key) {
    qint64 v = 0;
    QString alg;
    std::optional<QByteArray> box;
    // Each of these is a format this version cannot open, so the order of the checks does not show.
    if (!readEnvelope(file, v, alg, [&](QStringView text) { box = Crypto::fromStrictBase64(text); }) ||
        v != 1 || alg != kAlgorithm || !box || box->size() < Crypto::nonceBytes + Crypto::tagBytes)
        return Failure::badFormat;
    std::optional<QByteArray> plain = Crypto::openGcm(*box, key, aad());
    if (!plain) return Failure::badKey;
    Result<QList<Login>> logins = loginsFromJson(*plain);
    Crypto::wipe(*plain);
    if (!logins) return ListError{logins.error()};
    return std::move(logins).value();
}

} // namespace PasswordCrypto
