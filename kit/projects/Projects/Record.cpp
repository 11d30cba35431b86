/*
 * Turns project records, and the export that holds them, into JSON and back, and keeps that export
 * in a file. Reading is strict: one missing or mistyped required member makes the whole document
 * come back as nullopt, so a caller gets a complete export or none. Writing goes through encode,
 * and save first loads what is stored, so that a file differing only in its build time stays as it
 * is. The default path is shared between threads behind a mutex; load and save take their path as
 * an argument and leave that state alone.
 */
#include "kit/projects/Projects.h"

#include "platform/AtomicFile.h"
#include "platform/Files.h"
#include "platform/IsoDate.h"
#include "platform/Json.h"
#include "platform/Paths.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <mutex>

namespace {

// Composes before lowering the case, so a letter written with a combining mark equals its
// single-character form: "и" followed by U+0306 folds to the same text as "й".
QString folded(const QString& text) {
    return text.normalized(QString::NormalizationForm_C).toLower();
}

QJsonArray array(const QStringList& list) {
    return QJsonArray::fromStringList(list);
}

// Reads one member of a fixed type into `field`; false when missing or of another type.
struct Strict {
    // Held by reference, so the reader must not outlive the object it was given.
    const QJsonObject& object;
    // Goes from true to false and not back, so one check after the last read covers them all.
    bool ok = true;

    // On failure the field keeps the value it had and the later reads still run.
    template <typename T, typename Read> void required(const char* key, T& field, Read read) {
        const std::optional<T> value = read(object.value(QLatin1String(key)));
        if (value)
            field = *value;
        else
            ok = false;
    }
    void text(const char* key, QString& field) { required(key, field, Json::text); }
    void texts(const char* key, QStringList& field) { required(key, field, Json::texts); }
    void whole(const char* key, qint64& field) { required(key, field, Json::integer); }
    // Missing or null: absent.
    template <typename T, typename Read> void optional(const char* key, std::optional<T>& field, Read read) {
        const QJsonValue value = object.value(QLatin1String(key));
        if (value.isUndefined() || value.isNull()) return;
        // Present but unreadable is a failure, unlike absent: a text under "percent" rejects the
        // record, a null there does not.
        field = read(value);
        if (!field) ok = false;
    }
};

std::mutex pathMutex;
// Empty until path() first needs it or setPath() fills it; read and written under pathMutex.
std::optional<QString> filePath;

} // namespace

QString LMProject::name() const {
    if (!nameRu.isEmpty()) return nameRu;
    if (!nameEn.isEmpty()) return nameEn;
    return folder;
}

// Shows two names only when they say different things: "Лото" and "Loto" give "Лото / Loto", while
// "Chess" and "chess" give just "Chess".
QString LMProject::both() const {
    if (nameRu.isEmpty()) return nameEn.isEmpty() ? folder : nameEn;
    if (nameEn.isEmpty()) return nameRu;
    if (nameRu.compare(nameEn, Qt::CaseInsensitive) == 0) return nameRu;
    return nameRu + QStringLiteral(" / ") + nameEn;
}

bool LMProject::isMobile() const {
    return platforms.contains(QStringLiteral("ios")) || platforms.contains(QStringLiteral("android"));
}

// Compares whole fields after folding, not parts of them: "LOTO" finds the folder "loto", "lot"
// does not.
bool LMProject::matches(const QString& query) const {
    const QString q = folded(query);
    for (const QString* field : {&folder, &nameRu, &nameEn, &iosId, &androidId, &code}) {
        // Without this an empty query would match a project that merely lacks, say, an iosId.
        if (field->isEmpty()) continue;
        if (folded(*field) == q) return true;
    }
    return false;
}

// Writes the required members even when they are empty, because fromJson refuses a record that
// lacks one of them.
QJsonObject LMProject::toJson() const {
    QJsonObject o{
        {QStringLiteral("id"), id},
        {QStringLiteral("folder"), folder},
        {QStringLiteral("dir"), dir},
        {QStringLiteral("nameRu"), nameRu},
        {QStringLiteral("nameEn"), nameEn},
        {QStringLiteral("kind"), kind},
        {QStringLiteral("platforms"), array(platforms)},
        {QStringLiteral("flutterRoot"), flutterRoot},
        {QStringLiteral("iosId"), iosId},
        {QStringLiteral("androidId"), androidId},
        {QStringLiteral("version"), version},
        {QStringLiteral("tz"), array(tz)},
        {QStringLiteral("readme"), readme},
        {QStringLiteral("icon"), icon},
        {QStringLiteral("sources"), array(sources)},
        {QStringLiteral("code"), code},
        {QStringLiteral("light"), light},
        {QStringLiteral("state"), state},
        {QStringLiteral("tasksDone"), tasksDone},
        {QStringLiteral("tasksTotal"), tasksTotal},
    };
    // Left out when unknown, which fromJson reads back as absent.
    if (percent) o.insert(QStringLiteral("percent"), *percent);
    return o;
}

// A required member added here makes files written without it unreadable; LMRegistry then scans
// again, as it does for a missing file.
std::optional<LMProject> LMProject::fromJson(const QJsonObject& object) {
    LMProject p;
    Strict r{object};
    r.text("id", p.id);
    r.text("folder", p.folder);
    r.text("dir", p.dir);
    r.text("nameRu", p.nameRu);
    r.text("nameEn", p.nameEn);
    r.text("kind", p.kind);
    r.texts("platforms", p.platforms);
    r.text("flutterRoot", p.flutterRoot);
    r.text("iosId", p.iosId);
    r.text("androidId", p.androidId);
    r.text("version", p.version);
    r.texts("tz", p.tz);
    r.text("readme", p.readme);
    r.text("icon", p.icon);
    r.texts("sources", p.sources);
    r.text("code", p.code);
    r.text("light", p.light);
    r.text("state", p.state);
    r.optional("percent", p.percent, [](const QJsonValue& v) { return Json::integer(v); });
    r.whole("tasksDone", p.tasksDone);
    r.whole("tasksTotal", p.tasksTotal);
    if (!r.ok) return std::nullopt;
    return p;
}

LMProjectsExport::LMProjectsExport(QList<LMProject> list, QString folder, std::optional<QDateTime> time)
    : built(std::move(time))
    , root(std::move(folder))
    , projects(std::move(list)) {
    // Reads the member, since the parameter has been moved from by now. A project of another kind
    // stays in the list but enters none of the three counts.
    for (const LMProject& p : projects) {
        if (p.kind == QLatin1String("game"))
            ++games;
        else if (p.kind == QLatin1String("app"))
            ++apps;
        else if (p.kind == QLatin1String("site"))
            ++sites;
    }
}

// Returns a copy made under the lock, so a setPath on another thread cannot change the text a
// caller is using.
QString LMProjectsFile::path() {
    const std::lock_guard lock(pathMutex);
    if (!filePath)
        filePath = Paths::home() + QStringLiteral("/Library/Application Support/Lumora/projects.json");
    return *filePath;
}

void LMProjectsFile::setPath(const QString& path) {
    const std::lock_guard lock(pathMutex);
    filePath = path;
}

QByteArray LMProjectsFile::encode(const LMProjectsExport& document) {
    QJsonArray projects;
    for (const LMProject& p : document.projects)
        projects.append(p.toJson());
    QJsonObject o{
        {QStringLiteral("version"), document.version}, {QStringLiteral("root"), document.root},
        {QStringLiteral("games"), document.games},     {QStringLiteral("apps"), document.apps},
        {QStringLiteral("sites"), document.sites},     {QStringLiteral("projects"), projects},
    };
    if (document.built) o.insert(QStringLiteral("built"), isoDate(*document.built));
    return Json::write(o, Json::Pretty);
}

std::optional<LMProjectsExport> LMProjectsFile::decode(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    LMProjectsExport e;
    Strict r{object};
    r.whole("version", e.version);
    r.optional("built", e.built, [](const QJsonValue& v) -> std::optional<QDateTime> {
        if (!v.isString()) return std::nullopt;
        return parseIsoDate(v.toString());
    });
    // The three counts below are taken as stored, not worked out again from the list.
    r.text("root", e.root);
    r.whole("games", e.games);
    r.whole("apps", e.apps);
    r.whole("sites", e.sites);
    const QJsonValue list = object.value(QLatin1String("projects"));
    if (!r.ok || !list.isArray()) return std::nullopt;
    for (const QJsonValue& item : list.toArray()) {
        // One unreadable project rejects the whole file, so a shortened list cannot pass for a
        // complete one.
        if (!item.isObject()) return std::nullopt;
        std::optional<LMProject> p = LMProject::fromJson(item.toObject());
        if (!p) return std::nullopt;
        e.projects.append(std::move(*p));
    }
    return e;
}

// A file that cannot be read and one that does not decode both give nullopt; the caller cannot
// tell them apart. The limit comes to 16 × 1,048,576 = 16,777,216 bytes.
std::optional<LMProjectsExport> LMProjectsFile::load(const QString& path) {
    // Hundreds of projects take well under a megabyte; a larger file is no projects file.
    constexpr qint64 kFileLimit = qint64(16) << 20;
    const FileContents file = readRegularFile(path, kFileLimit);
    if (file.status != FileContents::Status::Read) return std::nullopt;
    return decode(file.data);
}

void LMProjectsFile::save(const LMProjectsExport& document, const QString& path) {
    if (std::optional<LMProjectsExport> stored = load(path)) {
        // Evens out the build time before comparing, so a scan that found the same projects does
        // not rewrite the file. The stored time then stays old, which is why LMRegistry also
        // remembers when it last scanned.
        stored->built = document.built;
        if (*stored == document) return;
    }
    const QByteArray bytes = encode(document);
    (void)makeFolders(QFileInfo(path).absolutePath(), 0700, FolderMode::masked);
    (void)writeFileAtomically(path, bytes, 0600);
}
