#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// Property lists in their XML form, as app bundles carry them ("Contents/Info.plist") and as string
// tables may be stored. The binary form ("bplist00") is not read: it gives none, like any text that is
// not a well-formed property list.
namespace PropertyList {

// Values as QVariant: dict a QVariantMap, array a QVariantList, string a QString, integer a qint64,
// real a double, true and false a bool, data a QByteArray, date a QDateTime in UTC.
// None unless the text is one <plist> element holding exactly one value, nothing but white space
// between elements, no entity declared, no key twice in a dict, nesting at most `maxDepth` deep.
[[nodiscard]] std::optional<QVariant> parse(const QByteArray& xml);
inline constexpr int maxDepth = 128;

// The top-level dict of the file at `path`, read to `limit` bytes; none when it is missing, not a
// regular file, larger, not a property list or not a dict.
[[nodiscard]] std::optional<QVariantMap> readDict(const QString& path, qint64 limit = 4 << 20);

// A string table: a dict whose every value is a string; none otherwise.
[[nodiscard]] std::optional<QMap<QString, QString>> parseStrings(const QByteArray& xml);

// The string under `key` of `dict`; none when absent or of another type.
[[nodiscard]] std::optional<QString> string(const QVariantMap& dict, const QString& key);

} // namespace PropertyList
