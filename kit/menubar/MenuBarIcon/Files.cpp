/*
 * Maps a root folder to the paths of the menu bar's JSON files, and reads and writes them there.
 * Reads go through `readJSON`, which turns a file that cannot be read or parsed into an absent
 * value, so the readers built on it fall back to defaults or empty lists instead of reporting an
 * error. Writes go through `writeFile`, which makes the folder first and hands back an error text
 * on failure and none on success.
 */
#include "kit/menubar/MenuBarIcon.h"
#include "platform/AtomicFile.h"
#include "platform/CodePoints.h"
#include "platform/Json.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace LMMenuBar {

QString iconsDir(const QString& root) {
    return root + QStringLiteral("/icons");
}

QString settingsFile(const QString& root) {
    return root + QStringLiteral("/menubar.json");
}

QString hiddenFile(const QString& root) {
    return root + QStringLiteral("/icons-hidden.json");
}

QString veltaSettingsFile(const QString& root) {
    return root + QStringLiteral("/settings.json");
}

// The bundle goes into the path unchanged, so check it first, as `registerRecord` and `forget` do
// with `LMAccess::validBundle`.
QString recordFile(const QString& root, const QString& bundle) {
    return iconsDir(root) + QLatin1Char('/') + bundle + QStringLiteral(".json");
}

std::optional<QString> writeFile(const QByteArray& data, const QString& path, Flush flush) {
    const QString folder = QFileInfo(path).path();
    // The modes 0700 here and 0600 below keep the folder and the file to their owner.
    if (!Paths::makeDir(folder, 0700)) return QStringLiteral("cannot create the folder %1").arg(folder);
    return writeFileAtomically(path, data, 0600, nullptr, flush);
}

QByteArray encode(const QJsonValue& value) {
    return Json::write(value, {.pretty = true, .escapeSlashes = false});
}

std::optional<QJsonValue> readJSON(const QString& path) {
    const FileContents file = readRegularFile(path, fileLimit);
    if (file.status != FileContents::Status::Read) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.data, &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    if (document.isArray()) return QJsonValue(document.array());
    if (document.isObject()) return QJsonValue(document.object());
    return std::nullopt;
}

void writeJSON(const QJsonValue& value, const QString& path) {
    (void)writeFile(encode(value), path);
}

LMMenuBarSettings settings(const QString& root) {
    return LMMenuBarSettings::fromJson(readJSON(settingsFile(root)).value_or(QJsonValue()));
}

// Every file is judged on its own: one that does not parse or is not a full record is skipped, and
// the others still count. The order is by file name in code points, so it does not depend on the
// locale.
QList<LMMenuBarIconRecord> registered(const QString& root) {
    QStringList names = QDir(iconsDir(root)).entryList(QDir::Files | QDir::Hidden | QDir::System);
    names.removeIf([](const QString& name) { return !name.endsWith(QLatin1String(".json")); });
    std::sort(names.begin(), names.end(), codePointLess);
    QList<LMMenuBarIconRecord> records;
    for (const QString& name : names) {
        const std::optional<QJsonValue> json = readJSON(iconsDir(root) + QLatin1Char('/') + name);
        if (!json) continue;
        if (std::optional<LMMenuBarIconRecord> record = LMMenuBarIconRecord::fromJson(*json))
            records.append(std::move(*record));
    }
    return records;
}

// A missing file and one that is not a list of texts both give an empty list.
QStringList hidden(const QString& root) {
    const std::optional<QJsonValue> json = readJSON(hiddenFile(root));
    return json ? Json::texts(*json).value_or(QStringList()) : QStringList();
}

} // namespace LMMenuBar
