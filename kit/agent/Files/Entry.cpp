/*
 * Converts a file entry to JSON and back in two forms, and derives its extension, date and package
 * test from the stored fields. Both writers share one builder, so the two forms cannot drift
 * apart. The readers differ: the wire form fills gaps with defaults as long as there is a path,
 * while the stored form is refused whole when a field is missing or mistyped.
 */
#include "kit/agent/Files.h"

#include "platform/Paths.h"

#include <QJsonValue>

#include <cmath>

// Lower case and without the dot, because isBundle() looks up what ext() returns: a folder
// "My.PhotosLibrary" is found as "photoslibrary".
const QSet<QString> LMFiles::bundleExts = {QStringLiteral("app"),           QStringLiteral("xcarchive"),
                                           QStringLiteral("framework"),     QStringLiteral("bundle"),
                                           QStringLiteral("photoslibrary"), QStringLiteral("xcodeproj"),
                                           QStringLiteral("xcworkspace")};

// Matched against whole names, case included. LMFiles::walk does not add this set by itself; a
// caller passes it as `skip`.
const QSet<QString> LMFiles::defaultSkip = {QStringLiteral("node_modules"), QStringLiteral(".git"),
                                            QStringLiteral("build"),        QStringLiteral(".dart_tool"),
                                            QStringLiteral("DerivedData"),  QStringLiteral("Pods"),
                                            QStringLiteral(".build"),       QStringLiteral("symbols")};

namespace {

// A whole number that fits: a fractional or out-of-range size is no size.
std::optional<qint64> integer(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    // toInteger() falls back to 0 for a number that is not whole or does not fit, so 0 beside a
    // non-zero double means a bad value: 1.5 gives none, while a true 0 stays 0.
    const qint64 whole = value.toInteger(0);
    if (whole == 0 && number != 0) return std::nullopt;
    return whole;
}

// The two forms differ only in the name of the folder flag.
QJsonObject form(const LMFileEntry& entry, const QString& dirKey) {
    return {{QStringLiteral("path"), entry.path},
            {QStringLiteral("name"), entry.name},
            {dirKey, entry.isDir},
            {QStringLiteral("size"), entry.size},
            {QStringLiteral("mtime"), entry.mtime}};
}

} // namespace

QString LMFileEntry::ext() const {
    // A name that only begins with a dot (".profile") has no extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1).toLower() : QString();
}

QDateTime LMFileEntry::date() const {
    // Rounded to the nearest millisecond, so the binary error of the fraction does not lose one:
    // 1.5 becomes 1500.
    return QDateTime::fromMSecsSinceEpoch(std::llround(mtime * 1000), Qt::UTC);
}

bool LMFileEntry::isBundle() const {
    return isDir && LMFiles::bundleExts.contains(ext());
}

QJsonObject LMFileEntry::json() const {
    return form(*this, QStringLiteral("dir"));
}

std::optional<LMFileEntry> LMFileEntry::fromJson(const QJsonObject& object) {
    const QJsonValue path = object.value(QStringLiteral("path"));
    // An absent entry arrives here as an empty object and ends at this check, which is how
    // statOrThrow() reports that nothing is there.
    if (!path.isString()) return std::nullopt;
    LMFileEntry entry;
    entry.path = path.toString();
    const QJsonValue name = object.value(QStringLiteral("name"));
    entry.name = name.isString() ? name.toString() : Paths::lastComponent(entry.path);
    entry.isDir = object.value(QStringLiteral("dir")).toBool(false);
    entry.size = integer(object.value(QStringLiteral("size"))).value_or(0);
    entry.mtime = object.value(QStringLiteral("mtime")).toDouble(0);
    return entry;
}

QJsonObject LMFileEntry::coded() const {
    return form(*this, QStringLiteral("isDir"));
}

std::optional<LMFileEntry> LMFileEntry::fromCoded(const QJsonObject& object) {
    const QJsonValue path = object.value(QStringLiteral("path"));
    const QJsonValue name = object.value(QStringLiteral("name"));
    const QJsonValue isDir = object.value(QStringLiteral("isDir"));
    const QJsonValue mtime = object.value(QStringLiteral("mtime"));
    const std::optional<qint64> size = integer(object.value(QStringLiteral("size")));
    if (!path.isString() || !name.isString() || !isDir.isBool() || !size || !mtime.isDouble())
        return std::nullopt;
    return LMFileEntry{path.toString(), name.toString(), isDir.toBool(), *size, mtime.toDouble()};
}

size_t qHash(const LMFileEntry& entry, size_t seed) {
    // Takes the same five fields that operator== compares, since equal entries must hash alike.
    return qHashMulti(seed, entry.path, entry.name, entry.isDir, entry.size, entry.mtime);
}
