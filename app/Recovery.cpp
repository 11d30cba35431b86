#include "Recovery.h"

#include "Json.h"
#include "L10n.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QStringDecoder>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <climits>
#include <cmath>
#include <memory>

namespace Recovery {

const QStringList& words() {
    static const QStringList list = {
        "acid",     "acorn",   "actor",   "adult",   "agent",    "alarm",   "album",    "alert",    "alley",
        "amber",    "angle",   "ankle",   "apple",   "april",    "apron",   "arena",    "armor",    "arrow",
        "atlas",    "attic",   "audio",   "aunt",    "autumn",   "avocado", "bacon",    "badge",    "baker",
        "bamboo",   "banana",  "banjo",   "barrel",  "basket",   "beach",   "beacon",   "beard",    "beaver",
        "bench",    "berry",   "bicycle", "bison",   "blanket",  "blossom", "board",    "bonus",    "border",
        "bottle",   "bounce",  "bread",   "brick",   "bridge",   "bronze",  "brook",    "broom",    "bubble",
        "bucket",   "buffalo", "bundle",  "butter",  "button",   "cabin",   "cactus",   "camel",    "candle",
        "canoe",    "canyon",  "carbon",  "carpet",  "carrot",   "castle",  "cedar",    "cello",    "cement",
        "cherry",   "chess",   "chicken", "circle",  "citrus",   "clock",   "cloud",    "clover",   "coast",
        "cobalt",   "cocoa",   "coconut", "coffee",  "comet",    "copper",  "coral",    "cotton",   "cousin",
        "coyote",   "crane",   "crater",  "crayon",  "cricket",  "crystal", "cupboard", "dancer",   "dawn",
        "delta",    "desert",  "diamond", "dinner",  "dolphin",  "donkey",  "dragon",   "drum",     "eagle",
        "echo",     "elbow",   "ember",   "engine",  "falcon",   "feather", "fence",    "fiber",    "fiddle",
        "flame",    "flute",   "forest",  "fossil",  "fountain", "fox",     "galaxy",   "garden",   "garlic",
        "gecko",    "ginger",  "giraffe", "glacier", "globe",    "gold",    "gravel",   "guitar",   "hammer",
        "harbor",   "hazel",   "helmet",  "heron",   "hollow",   "honey",   "horizon",  "igloo",    "island",
        "ivory",    "jacket",  "jaguar",  "jasmine", "jelly",    "jungle",  "kayak",    "kettle",   "kitten",
        "koala",    "ladder",  "lagoon",  "lantern", "lemon",    "lettuce", "lilac",    "lizard",   "lobster",
        "lotus",    "magnet",  "mango",   "maple",   "marble",   "meadow",  "melon",    "mirror",   "monkey",
        "moose",    "mosaic",  "muffin",  "needle",  "nest",     "noodle",  "oasis",    "ocean",    "olive",
        "onion",    "orange",  "orbit",   "orchid",  "otter",    "owl",     "paddle",   "panda",    "paper",
        "parrot",   "peach",   "pebble",  "pencil",  "pepper",   "piano",   "pillow",   "pilot",    "planet",
        "plum",     "pocket",  "pony",    "potato",  "pumpkin",  "puzzle",  "quartz",   "rabbit",   "radio",
        "raven",    "ribbon",  "river",   "robin",   "rocket",   "saddle",  "salmon",   "sandal",   "satin",
        "school",   "shadow",  "shell",   "silver",  "sketch",   "sled",    "snow",     "spider",   "spoon",
        "squirrel", "stamp",   "star",    "stone",   "sugar",    "summit",  "sunset",   "swan",     "table",
        "tiger",    "timber",  "toast",   "tomato",  "tulip",    "tunnel",  "turtle",   "umbrella", "valley",
        "velvet",   "violin",  "volcano", "wagon",   "walnut",   "whale",   "willow",   "window",   "winter",
        "wolf",     "yacht",   "zebra",   "zipper",
    };
    return list;
}

std::optional<QString> newPhrase() {
    std::array<unsigned char, 24> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return std::nullopt;
    QStringList chosen;
    chosen.reserve(static_cast<qsizetype>(bytes.size()));
    for (const unsigned char b : bytes)
        chosen.append(words().at(b));
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return chosen.join(QLatin1Char(' '));
}

QString normalize(const QString& typed) {
    QStringList pieces;
    QString current;
    for (const QChar c : typed.toLower()) {
        if (c.isSpace() || c == QLatin1Char(',') || c == QLatin1Char('-')) {
            if (!current.isEmpty()) pieces.append(std::exchange(current, QString()));
        } else {
            current += c;
        }
    }
    if (!current.isEmpty()) pieces.append(current);
    return pieces.join(QLatin1Char(' '));
}

} // namespace Recovery

namespace KeyFile {

namespace {

constexpr int kKeyBytes = 32;
constexpr int kSaltBytes = 16;
constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;
const QString kKdf = QStringLiteral("pbkdf2-sha256");

// A key that is wiped when it goes out of scope.
struct Key {
    std::array<unsigned char, kKeyBytes> bytes{};
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

const unsigned char* bytesOf(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}
unsigned char* bytesOf(QByteArray& data) {
    return reinterpret_cast<unsigned char*>(data.data());
}

[[nodiscard]] bool derive(const QString& password, const QByteArray& salt, quint32 rounds, Key& key) {
    QByteArray secret = password.toUtf8();
    const bool ok = secret.size() <= INT_MAX && salt.size() <= INT_MAX && rounds <= INT_MAX &&
                    PKCS5_PBKDF2_HMAC(secret.constData(), static_cast<int>(secret.size()), bytesOf(salt),
                                      static_cast<int>(salt.size()), static_cast<int>(rounds), EVP_sha256(),
                                      kKeyBytes, key.bytes.data()) == 1;
    OPENSSL_cleanse(secret.data(), static_cast<size_t>(secret.size()));
    return ok;
}

// Nonce, ciphertext and tag in one piece; none when the cipher fails.
std::optional<QByteArray> encrypt(const QByteArray& plain, const Key& key, const QByteArray& nonce) {
    const Cipher ctx(EVP_CIPHER_CTX_new());
    if (!ctx || plain.size() > INT_MAX - kNonceBytes - kTagBytes) return std::nullopt;
    QByteArray out(kNonceBytes + plain.size() + kTagBytes, '\0');
    std::copy(nonce.begin(), nonce.end(), out.begin());
    unsigned char* cipherText = bytesOf(out) + kNonceBytes;
    int written = 0;
    int last = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), bytesOf(nonce)) != 1 ||
        EVP_EncryptUpdate(ctx.get(), cipherText, &written, bytesOf(plain), static_cast<int>(plain.size())) !=
            1 ||
        EVP_EncryptFinal_ex(ctx.get(), cipherText + written, &last) != 1 || written + last != plain.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, cipherText + plain.size()) != 1)
        return std::nullopt;
    return out;
}

// The plaintext of a combined box; none when it is too short or does not authenticate.
std::optional<QByteArray> decrypt(const QByteArray& box, const Key& key) {
    if (box.size() < kNonceBytes + kTagBytes || box.size() > INT_MAX) return std::nullopt;
    const Cipher ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    const unsigned char* nonce = bytesOf(box);
    const unsigned char* cipherText = nonce + kNonceBytes;
    const int length = static_cast<int>(box.size()) - kNonceBytes - kTagBytes;
    // The tag control takes a writable pointer although it only reads.
    QByteArray tag = box.right(kTagBytes);
    QByteArray plain(length, '\0');
    int written = 0;
    int last = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), bytesOf(plain), &written, cipherText, length) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), bytesOf(plain) + written, &last) != 1) {
        OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
        return std::nullopt;
    }
    return plain;
}

std::optional<QByteArray> randomBytes(int count) {
    QByteArray bytes(count, '\0');
    if (RAND_bytes(bytesOf(bytes), count) != 1) return std::nullopt;
    return bytes;
}

// Standard Base64 with its padding and nothing else: no line breaks, blanks or URL-safe letters.
std::optional<QByteArray> strictBase64(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("\\A(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?\\z"));
    if (!form.match(text).hasMatch()) return std::nullopt;
    QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    return std::move(decoded.decoded);
}

// A JSON number that is a whole number in [min, max].
std::optional<double> wholeNumber(const QJsonValue& value, double min, double max) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number || number < min || number > max)
        return std::nullopt;
    return number;
}

} // namespace

Result<QByteArray> seal(const QString& text, const QString& password, quint32 rounds) {
    const std::optional<QByteArray> salt = randomBytes(kSaltBytes);
    const std::optional<QByteArray> nonce = randomBytes(kNonceBytes);
    if (!salt || !nonce) return SimpleError{localized(QStringLiteral("Нет случайных байтов"))};
    Key key;
    if (!derive(password, *salt, rounds, key))
        return SimpleError{localized(QStringLiteral("Не удалось получить ключ из пароля"))};
    QByteArray plain = text.toUtf8();
    const std::optional<QByteArray> box = encrypt(plain, key, *nonce);
    OPENSSL_cleanse(plain.data(), static_cast<size_t>(plain.size()));
    if (!box) return SimpleError{localized(QStringLiteral("Не удалось зашифровать"))};
    // Written in the order its first writer used; readers accept any order.
    const Json::Ordered record{{QStringLiteral("v"), 1},
                               {QStringLiteral("kdf"), kKdf},
                               {QStringLiteral("iter"), static_cast<qint64>(rounds)},
                               {QStringLiteral("salt"), QString::fromLatin1(salt->toBase64())},
                               {QStringLiteral("box"), QString::fromLatin1(box->toBase64())}};
    return Json::write(record);
}

std::optional<QString> open(const QByteArray& file, const QString& password) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject record = document.object();
    const QJsonValue kdf = record.value(QLatin1String("kdf"));
    const QJsonValue salt = record.value(QLatin1String("salt"));
    const QJsonValue box = record.value(QLatin1String("box"));
    const std::optional<double> version = wholeNumber(record.value(QLatin1String("v")), -9.3e18, 9.3e18);
    const std::optional<double> rounds = wholeNumber(record.value(QLatin1String("iter")), 0, 4294967295.0);
    if (!version || !rounds || !kdf.isString() || !salt.isString() || !box.isString()) return std::nullopt;
    if (*version != 1 || kdf.toString() != kKdf) return std::nullopt;
    if (*rounds < minRounds || *rounds > maxRounds) return std::nullopt;
    const std::optional<QByteArray> saltBytes = strictBase64(salt.toString());
    const std::optional<QByteArray> boxBytes = strictBase64(box.toString());
    if (!saltBytes || !boxBytes) return std::nullopt;
    Key key;
    if (!derive(password, *saltBytes, static_cast<quint32>(*rounds), key)) return std::nullopt;
    std::optional<QByteArray> plain = decrypt(*boxBytes, key);
    if (!plain) return std::nullopt;
    // A leading byte-order mark is part of the sealed text and comes back with it.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(*plain);
    OPENSSL_cleanse(plain->data(), static_cast<size_t>(plain->size()));
    if (decoder.hasError()) return std::nullopt;
    return text;
}

} // namespace KeyFile
