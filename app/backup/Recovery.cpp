/*
 * Makes recovery phrases out of random bytes and seals text under a password into a small JSON
 * record. A phrase is drawn from the word list, and normalize brings a typed one back to the same
 * spelling and spacing. For the record, seal derives a key from the password and a new salt, then
 * encrypts; open checks the fields first, derives the same key and decrypts. Both go through
 * derive and the same scheme name, so changing either makes existing records unreadable.
 */
#include "app/backup/Recovery.h"

#include "app/common/L10n.h"
#include "platform/Crypto.h"
#include "platform/Json.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringDecoder>

#include <cmath>
#include <utility>

namespace Recovery {

// Holds exactly 256 words, one for each value of a byte, which newPhrase relies on when it indexes
// without a range check. The words are lower case and free of spaces, commas and hyphens, so
// normalize leaves them unchanged. Reordering the list changes which word a byte stands for.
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
    // Each byte picks one word, so 24 bytes give 24 words and 192 bits of randomness. Byte 0 gives
    // "acid" and byte 255 "zipper"; a word may occur more than once.
    std::optional<QByteArray> bytes = Crypto::randomBytes(24);
    if (!bytes) return std::nullopt;
    QStringList chosen;
    chosen.reserve(bytes->size());
    // Where char is signed, bytes from 128 up are negative, so the cast below is needed to get an
    // index from 0 to 255.
    for (const char b : std::as_const(*bytes))
        chosen.append(words().at(static_cast<unsigned char>(b)));
    // These bytes determine the whole phrase, so they are cleared as soon as the words are chosen.
    Crypto::wipe(*bytes);
    return chosen.join(QLatin1Char(' '));
}

// Splits at white space, commas and hyphens and joins the pieces with single spaces: "Acid,
// ACORN-actor" becomes "acid acorn actor". Words are not checked against the list, and input of
// separators alone gives an empty string.
QString normalize(const QString& typed) {
    QStringList pieces;
    QString current;
    for (const QChar c : typed.toLower()) {
        if (c.isSpace() || c == QLatin1Char(',') || c == QLatin1Char('-')) {
            // Neighbouring separators, such as a comma and a space, would otherwise add empty
            // words; the exchange hands over the word and empties the buffer for the next one.
            if (!current.isEmpty()) pieces.append(std::exchange(current, QString()));
        } else {
            current += c;
        }
    }
    // The last word usually has no separator after it, so the loop has not stored it yet.
    if (!current.isEmpty()) pieces.append(current);
    return pieces.join(QLatin1Char(' '));
}

} // namespace Recovery

namespace KeyFile {

namespace {

constexpr int kSaltBytes = 16;
const QString kKdf = QStringLiteral("pbkdf2-sha256");

// Fills key from the password's UTF-8 bytes; key is usable only when this returns true. The
// temporary copy of the password is wiped on success and failure alike.
[[nodiscard]] bool derive(const QString& password, const QByteArray& salt, quint32 rounds, Crypto::Key& key) {
    QByteArray secret = password.toUtf8();
    const bool ok = Crypto::pbkdf2Sha256(secret, salt, rounds, key);
    Crypto::wipe(secret);
    return ok;
}

// A JSON number that is a whole number in [min, max].
std::optional<double> wholeNumber(const QJsonValue& value, double min, double max) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    // Fractions such as 1.5 are refused, not rounded, so a caller can convert an accepted round
    // count to quint32 without loss.
    if (!std::isfinite(number) || std::floor(number) != number || number < min || number > max)
        return std::nullopt;
    return number;
}

} // namespace

// Salt and nonce are drawn anew for each call, so sealing the same text twice gives different
// records. The rounds must lie between minRounds and maxRounds, since open refuses a record
// outside them.
Result<QByteArray> seal(const QString& text, const QString& password, quint32 rounds) {
    const std::optional<QByteArray> salt = Crypto::randomBytes(kSaltBytes);
    const std::optional<QByteArray> nonce = Crypto::randomBytes(Crypto::nonceBytes);
    if (!salt || !nonce) return SimpleError{localized(QStringLiteral("Нет случайных байтов"))};
    Crypto::Key key;
    if (!derive(password, *salt, rounds, key))
        return SimpleError{localized(QStringLiteral("Не удалось получить ключ из пароля"))};
    QByteArray plain = text.toUtf8();
    const std::optional<QByteArray> box = Crypto::sealGcm(plain, key, *nonce);
    // Wiped before the result is tested, so that the failure path clears the plain text too.
    Crypto::wipe(plain);
    if (!box) return SimpleError{localized(QStringLiteral("Не удалось зашифровать"))};
    // Written in the order its first writer used; readers accept any order.
    const Json::Ordered record{{QStringLiteral("v"), 1},
                               {QStringLiteral("kdf"), kKdf},
                               {QStringLiteral("iter"), static_cast<qint64>(rounds)},
                               {QStringLiteral("salt"), QString::fromLatin1(salt->toBase64())},
                               {QStringLiteral("box"), QString::fromLatin1(box->toBase64())}};
    return Json::write(record);
}

// Every failure gives the same empty result: a caller cannot tell a wrong password from a damaged
// or unsupported file.
std::optional<QString> open(const QByteArray& file, const QString& password) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject record = document.object();
    const QJsonValue kdf = record.value(QLatin1String("kdf"));
    const QJsonValue salt = record.value(QLatin1String("salt"));
    const QJsonValue box = record.value(QLatin1String("box"));
    // The wide range lets other whole version numbers through to the comparison below, which
    // accepts only 1.
    const std::optional<double> version = wholeNumber(record.value(QLatin1String("v")), -9.3e18, 9.3e18);
    const std::optional<double> rounds = wholeNumber(record.value(QLatin1String("iter")), 0, 4294967295.0);
    if (!version || !rounds || !kdf.isString() || !salt.isString() || !box.isString()) return std::nullopt;
    if (*version != 1 || kdf.toString() != kKdf) return std::nullopt;
    // The file itself names its round count, so the limits apply before derive spends time on it.
    if (*rounds < minRounds || *rounds > maxRounds) return std::nullopt;
    const std::optional<QByteArray> saltBytes = Crypto::fromStrictBase64(salt.toString());
    const std::optional<QByteArray> boxBytes = Crypto::fromStrictBase64(box.toString());
    if (!saltBytes || !boxBytes) return std::nullopt;
    Crypto::Key key;
    if (!derive(password, *saltBytes, static_cast<quint32>(*rounds), key)) return std::nullopt;
    // GCM authenticates what it decrypts, so a wrong password or an altered box ends here and
    // yields no garbled text. No nonce is passed, so the box has to carry it.
    std::optional<QByteArray> plain = Crypto::openGcm(*boxBytes, key);
    if (!plain) return std::nullopt;
    // A leading byte-order mark is part of the sealed text and comes back with it.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The decoder returns a lazy result; storing it as a QString does the conversion. This must
    // happen before the wipe below, and before hasError is asked, or there would be nothing left
    // to decode and no error to see.
    QString text = decoder.decode(*plain);
    Crypto::wipe(*plain);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

} // namespace KeyFile
