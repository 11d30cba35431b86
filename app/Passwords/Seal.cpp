/*
 * Seals the list of logins into a small JSON envelope and opens it again. Sealing goes from logins
 * to JSON, to an AES-GCM box, to Base64 inside the envelope; opening walks the same path backwards
 * and reports which stage failed. Both directions must pass the same associated data, or
 * authentication fails even with the right key.
 */
#include "Passwords.h"

#include "Json.h"

#include <QJsonDocument>

namespace PasswordCrypto {

namespace {

const QString kAlgorithm = QStringLiteral("AES-256-GCM");

// Chosen once; every file ever written is sealed with it.
constexpr char kAad[] = "arkel-passwords-seal1";
// The array also holds a terminating zero, which is not part of the associated data; the check
// pins the 21 bytes that are.
static_assert(sizeof(kAad) - 1 == 21);

} // namespace

QByteArrayView aad() {
    return QByteArrayView(kAad, sizeof(kAad) - 1);
}

QByteArray toJson(const Envelope& envelope) {
    const Json::Ordered record{{QStringLiteral("v"), envelope.v},
                               {QStringLiteral("alg"), envelope.alg},
                               {QStringLiteral("box"), envelope.box}};
    return Json::write(record, Json::Compact);
}

// Checks the shape and types only; open() decides which version and algorithm it accepts.
std::optional<Envelope> envelopeFromJson(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject record = document.object();
    const QJsonValue v = record.value(QLatin1String("v"));
    const QJsonValue alg = record.value(QLatin1String("alg"));
    const QJsonValue box = record.value(QLatin1String("box"));
    const std::optional<qint64> version = Json::integer(v);
    if (!version || !alg.isString() || !box.isString()) return std::nullopt;
    return Envelope{*version, alg.toString(), box.toString()};
}

std::optional<Crypto::Key> newKey(const Crypto::RandomSource& source) {
    return Crypto::Key::random(source);
}

std::optional<QByteArray> seal(const QList<Login>& logins, const Crypto::Key& key,
                               const Crypto::RandomSource& source) {
    // Each seal draws a new nonce, since repeating one under the same key breaks GCM's protection.
    // If the source fails, nothing is sealed.
    const std::optional<QByteArray> nonce = Crypto::randomBytes(Crypto::nonceBytes, source);
    if (!nonce) return std::nullopt;
    QByteArray plain = loginsToJson(logins);
    const std::optional<QByteArray> box = Crypto::sealGcm(plain, key, *nonce, aad());
    // Wiped before the result is checked, so the plain JSON is also cleared when sealing fails.
    Crypto::wipe(plain);
    if (!box) return std::nullopt;
    return toJson(Envelope{1, kAlgorithm, QString::fromLatin1(box->toBase64())});
}

Opened open(const QByteArray& file, const Crypto::Key& key) {
    const std::optional<Envelope> envelope = envelopeFromJson(file);
    if (!envelope || envelope->v != 1 || envelope->alg != kAlgorithm) return Failure::badFormat;
    const std::optional<QByteArray> box = Crypto::fromStrictBase64(envelope->box);
    // The box carries its nonce and tag along with the ciphertext, so anything shorter than those
    // two cannot be one.
    if (!box || box->size() < Crypto::nonceBytes + Crypto::tagBytes) return Failure::badFormat;
    std::optional<QByteArray> plain = Crypto::openGcm(*box, key, aad());
    // GCM gives the same failure for a wrong key and for altered bytes, so both are reported as
    // badKey.
    if (!plain) return Failure::badKey;
    Result<QList<Login>> logins = loginsFromJson(*plain);
    Crypto::wipe(*plain);
    if (!logins) return ListError{logins.error()};
    return std::move(logins).value();
}

} // namespace PasswordCrypto
