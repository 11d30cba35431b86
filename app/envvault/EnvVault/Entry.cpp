/*
 * Turns a key's index entry into a JSON object and back, and hashes it. Writing leaves out the
 * optional fields that hold nothing. Reading checks the type of each field through small helpers
 * and gives an entry only when all of them pass, so the caller never gets a half-filled one. Both
 * directions must agree on the field names and on the two words for the kind.
 */
#include "app/envvault/EnvEntry.h"

#include "platform/IsoDate.h"

#include <QHashFunctions>

namespace {

const char* kindName(EnvEntry::Kind kind) {
    return kind == EnvEntry::Kind::file ? "file" : "value";
}

// A missing field reads as undefined, which is no string, so it gives none as well; an empty
// string passes.
std::optional<QString> requiredText(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

// Absent and null both give none inside; a value of another type gives no field at all.
std::optional<std::optional<QString>> optionalText(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    // The outer optional is set and the inner one empty, which lets the caller tell "nothing
    // given" from the wrong type below.
    if (value.isUndefined() || value.isNull()) return std::optional<QString>();
    if (!value.isString()) return std::nullopt;
    return std::optional<QString>(value.toString());
}

std::optional<QDateTime> requiredDate(const QJsonObject& object, const char* key) {
    const std::optional<QString> text = requiredText(object, key);
    if (!text) return std::nullopt;
    return parseIsoDate(*text);
}

} // namespace

size_t qHash(const EnvEntry& entry, size_t seed) {
    // has_value() is hashed beside the text so that an absent source and an empty one feed the
    // hash differently.
    return qHashMulti(seed, entry.name, entry.group, static_cast<int>(entry.kind), entry.added, entry.updated,
                      entry.source.value_or(QString()), entry.source.has_value(),
                      entry.docSection.value_or(QString()), entry.docSection.has_value());
}

QJsonObject toJson(const EnvEntry& entry) {
    QJsonObject object{
        {QStringLiteral("name"), entry.name},
        {QStringLiteral("group"), entry.group},
        {QStringLiteral("kind"), QLatin1String(kindName(entry.kind))},
        {QStringLiteral("added"), isoDate(entry.added)},
        {QStringLiteral("updated"), isoDate(entry.updated)},
    };
    if (entry.source) object.insert(QStringLiteral("source"), *entry.source);
    if (entry.docSection) object.insert(QStringLiteral("docSection"), *entry.docSection);
    return object;
}

std::optional<EnvEntry> envEntryFromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const std::optional<QString> name = requiredText(object, "name");
    const std::optional<QString> group = requiredText(object, "group");
    const std::optional<QString> kind = requiredText(object, "kind");
    const std::optional<QDateTime> added = requiredDate(object, "added");
    const std::optional<QDateTime> updated = requiredDate(object, "updated");
    const auto source = optionalText(object, "source");
    const auto docSection = optionalText(object, "docSection");
    // One bad field rejects the whole entry: "source": null passes as no source, while "source": 5
    // ends here.
    if (!name || !group || !kind || !added || !updated || !source || !docSection) return std::nullopt;
    EnvEntry entry;
    // The match is exact, against the words kindName writes: "File" is refused, not taken for a
    // value.
    if (*kind == QLatin1String("value"))
        entry.kind = EnvEntry::Kind::value;
    else if (*kind == QLatin1String("file"))
        entry.kind = EnvEntry::Kind::file;
    else
        return std::nullopt;
    entry.name = *name;
    entry.group = *group;
    entry.added = *added;
    entry.updated = *updated;
    entry.source = *source;
    entry.docSection = *docSection;
    return entry;
}
