/*
 * Turns release descriptions into JSON and back, and decides which of two versions is newer.
 * Incoming bytes go through LMRelease::decode to LMRelease::fromJson, which hands the array's
 * entries to File::fromJson; a failure at any of these steps gives an empty result, so callers get
 * no partial release. The writing side uses the same field names that the readers look up, so the
 * two must change together. Version comparison is separate: newer() compares the numbers from
 * parts() and falls back to the build.
 */
#include "kit/hub/VeltaUpdater.h"

#include "kit/hub/Version.h"
#include "platform/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

namespace {

QJsonValue member(const QJsonObject& json, const char* key) {
    return json.value(QLatin1String(key));
}

} // namespace

QJsonObject LMRelease::File::toJson() const {
    return {{QStringLiteral("id"), id},           {QStringLiteral("app"), app},
            {QStringLiteral("version"), version}, {QStringLiteral("build"), build},
            {QStringLiteral("zip"), zip},         {QStringLiteral("sha256"), sha256},
            {QStringLiteral("size"), size},       {QStringLiteral("open"), open}};
}

std::optional<LMRelease::File> LMRelease::File::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject json = value.toObject();
    const auto id = Json::text(member(json, "id"));
    const auto app = Json::text(member(json, "app"));
    const auto version = Json::text(member(json, "version"));
    const auto build = Json::integer(member(json, "build"));
    const auto zip = Json::text(member(json, "zip"));
    const auto sha256 = Json::text(member(json, "sha256"));
    const auto size = Json::integer(member(json, "size"));
    const QJsonValue open = member(json, "open");
    // A missing field reads as undefined, which is not a bool, so `open` must be present and is
    // not defaulted to false.
    if (!id || !app || !version || !build || !zip || !sha256 || !size || !open.isBool()) return std::nullopt;
    return File{*id, *app, *version, *build, *zip, *sha256, *size, open.toBool()};
}

QJsonObject LMRelease::toJson() const {
    QJsonArray list;
    for (const File& file : files)
        list.append(file.toJson());
    return {{QStringLiteral("format"), format},
            {QStringLiteral("version"), version},
            {QStringLiteral("built"), built},
            {QStringLiteral("files"), list}};
}

std::optional<LMRelease> LMRelease::fromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject json = value.toObject();
    const auto format = Json::integer(member(json, "format"));
    const auto version = Json::text(member(json, "version"));
    const auto built = Json::text(member(json, "built"));
    const QJsonValue list = json.value(QStringLiteral("files"));
    if (!format || !version || !built || !list.isArray()) return std::nullopt;
    LMRelease release{*format, *version, *built, {}};
    for (const QJsonValue& item : list.toArray()) {
        std::optional<File> file = File::fromJson(item);
        if (!file) return std::nullopt;
        release.files.append(std::move(*file));
    }
    return release;
}

std::optional<LMRelease> LMRelease::decode(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    return fromJson(document.object());
}

namespace LMVersionOrder {

QList<qint64> parts(const QString& version) {
    static const QRegularExpression integral(QStringLiteral("^[+-]?[0-9]+$"));
    QList<qint64> out;
    // The suffix goes first: "2.4.1 (118)" gives 2, 4, 1, while unstripped its last piece "1
    // (118)" would count as 0. Empty pieces vanish, so "1..2" gives 1, 2.
    const QStringList pieces = LMVersion::text(version).split(QLatin1Char('.'), Qt::SkipEmptyParts);
    for (const QString& piece : pieces) {
        bool ok = false;
        // Text that is no number, or one too large for qint64, counts as 0 and keeps its position:
        // "1.x.3" gives 1, 0, 3.
        const qint64 n = integral.match(piece).hasMatch() ? piece.toLongLong(&ok, 10) : 0;
        out << (ok ? n : 0);
    }
    return out;
}

// Strict order: equal versions with equal builds are not newer. "2.10" beats "2.9" because 10 > 9,
// whatever the builds.
bool newer(const QString& aVersion, qint64 aBuild, const QString& bVersion, qint64 bBuild) {
    const QList<qint64> a = parts(aVersion);
    const QList<qint64> b = parts(bVersion);
    for (qsizetype i = 0; i < std::max(a.size(), b.size()); ++i) {
        // The shorter list is padded with zeros, so "2.4" equals "2.4.0" and the build decides.
        const qint64 x = a.value(i, 0);
        const qint64 y = b.value(i, 0);
        if (x != y) return x > y;
    }
    return aBuild > bBuild;
}

} // namespace LMVersionOrder
