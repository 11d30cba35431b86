#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The environment-key vault: API keys, .env values and small key files that local helper programs
// may ask for. Values live only in the Keychain, under the account "env-" and the key's name; the
// index env.json in the data folder lists the keys without their values.

// One stored key. Its identity is its name.
struct EnvEntry {
    enum class Kind {
        // A text value, kept as its UTF-8 bytes.
        value,
        // The raw bytes of a whole file.
        file,
    };

    QString name;
    QString group;
    Kind kind = Kind::value;
    QDateTime added;
    // When the value was last written; equal to `added` until it is replaced.
    QDateTime updated;
    // The file the key was last imported from.
    std::optional<QString> source;
    // The title of the access document's section that mentions the key.
    std::optional<QString> docSection;

    const QString& id() const { return name; }
    bool operator==(const EnvEntry&) const = default;
};

size_t qHash(const EnvEntry& entry, size_t seed = 0);

// The JSON object of the index file: absent optionals are left out.
QJsonObject toJson(const EnvEntry& entry);
// Strict: a missing required key, a value of another type, another kind or a date that is not
// whole-second ISO 8601 gives none. `source` and `docSection` may be absent or null.
std::optional<EnvEntry> envEntryFromJson(const QJsonValue& value);
