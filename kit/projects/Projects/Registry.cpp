/*
 * Decides when the stored projects export may be served as it is and when the folders are scanned
 * again. refresh scans, saves and notes the time; current does this while its caller waits if the
 * stored copy is too old, whereas latest hands back the old copy and leaves the refresh to a
 * background task. Scan times and the paths being refreshed sit in one process-wide state, whose
 * mutex is released before any scan or file access. The remaining methods derive things from an
 * export: its existing work folders, and its JSON in full or cut down to chosen fields.
 */
#include "kit/projects/Projects.h"

#include "platform/Background.h"
#include "platform/Clock.h"
#include "platform/Json.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

struct State {
    std::mutex lock;
    // Time of this process's last refresh per path. The file alone is not enough, because save
    // leaves an old build time in it when nothing else changed.
    QHash<QString, QDateTime> scanned;
    // Paths with a background refresh under way. A refresh called directly is not entered here.
    QSet<QString> refreshing;
};

State& state() {
    static State s;
    return s;
}

// Called with the lock held.
bool fresh(const LMProjectsExport& document, const std::optional<QDateTime>& written, double maxAge) {
    // The later of the two times counts. With built at 10:00, a scan noted at 10:20, the clock at
    // 10:25 and maxAge 600, the age is 300 seconds and the copy is fresh.
    std::optional<QDateTime> moment = written;
    if (document.built && (!moment || *document.built > *moment)) moment = document.built;
    if (!moment) return false;
    // Strict, so an age equal to maxAge is already stale. A moment ahead of the clock gives a
    // negative age, which passes for any maxAge of zero or more.
    return double(moment->msecsTo(Clock::shared().now())) / 1000 < maxAge;
}

std::optional<QDateTime> written(const QString& path) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    const auto it = s.scanned.constFind(path);
    if (it == s.scanned.constEnd()) return std::nullopt;
    return *it;
}

} // namespace

const QStringList& LMRegistry::serviceFolders() {
    static const QStringList folders{QStringLiteral("tessa-works"), QStringLiteral("lumora"),
                                     QStringLiteral("axis-os")};
    return folders;
}

// A list of what is let through: a member newly added to toJson stays out of phoneJSON until it is
// named here. At present dir, flutterRoot, tz, readme and icon are held back.
const QSet<QString>& LMRegistry::phoneFields() {
    static const QSet<QString> fields{
        QStringLiteral("id"),        QStringLiteral("folder"),    QStringLiteral("nameRu"),
        QStringLiteral("nameEn"),    QStringLiteral("kind"),      QStringLiteral("platforms"),
        QStringLiteral("iosId"),     QStringLiteral("androidId"), QStringLiteral("version"),
        QStringLiteral("sources"),   QStringLiteral("code"),      QStringLiteral("light"),
        QStringLiteral("state"),     QStringLiteral("percent"),   QStringLiteral("tasksDone"),
        QStringLiteral("tasksTotal")};
    return fields;
}

LMProjectsExport LMRegistry::refresh(const QString& root, const QString& path,
                                     const std::optional<QList<LMQueueItem>>& queue) {
    LMProjectsExport document(LMProjectsScan::scan(root, queue), root, Clock::shared().now());
    LMProjectsFile::save(document, path);
    State& s = state();
    const std::lock_guard guard(s.lock);
    // Noted whether or not save rewrote the file, and only after it, so the time does not run
    // ahead of the stored content.
    s.scanned.insert(path, Clock::shared().now());
    return document;
}

LMProjectsExport LMRegistry::current(const QString& root, const QString& path, double age,
                                     const std::optional<QList<LMQueueItem>>& queue) {
    // Read before the file, so a refresh that ends in between cannot lend its newer time to an
    // older document.
    const std::optional<QDateTime> at = written(path);
    if (std::optional<LMProjectsExport> stored = LMProjectsFile::load(path);
        stored && fresh(*stored, at, age))
        return *stored;
    return refresh(root, path, queue);
}

LMProjectsExport LMRegistry::latest(const QString& root, const QString& path, double age,
                                    const std::optional<QList<LMQueueItem>>& queue) {
    std::optional<LMProjectsExport> stored = LMProjectsFile::load(path);
    // With no readable file there is nothing to hand back, so this caller waits for the scan.
    if (!stored) return refresh(root, path, queue);
    bool start = false;
    {
        State& s = state();
        const std::lock_guard guard(s.lock);
        const auto it = s.scanned.constFind(path);
        const std::optional<QDateTime> at = it == s.scanned.constEnd() ? std::nullopt : std::optional(*it);
        // The test and the mark share one lock, so of two callers that find the copy stale only
        // one starts a refresh.
        if (!fresh(*stored, at, age) && !s.refreshing.contains(path)) {
            s.refreshing.insert(path);
            start = true;
        }
    }
    if (start) {
        // Nobody waits for it: the refresh only saves.
        (void)Background::run([root, path, queue] {
            refresh(root, path, queue);
            State& s = state();
            const std::lock_guard guard(s.lock);
            // Comes after refresh has noted its time, so the next caller sees that time before the
            // path is open to another start.
            s.refreshing.remove(path);
            return true;
        });
    }
    return *stored;
}

bool LMRegistry::refreshing(const QString& path) {
    State& s = state();
    const std::lock_guard guard(s.lock);
    return s.refreshing.contains(path);
}

// Service folders come first, then the projects in their own order. Duplicates are judged by the
// normalised path, but the first spelling met is the one returned.
QStringList LMRegistry::workDirs(const LMProjectsExport& document, const QString& root) {
    QStringList candidates;
    for (const QString& name : serviceFolders())
        candidates.append(root + u'/' + name);
    for (const LMProject& p : document.projects)
        candidates.append(p.dir);
    QStringList out;
    QSet<QString> keys;
    for (const QString& candidate : candidates) {
        // The export can be older than the disk, so folders that are gone are dropped here.
        if (candidate.isEmpty() || !QFileInfo(candidate).isDir()) continue;
        const QString key = LMQueueLive::norm(candidate);
        if (keys.contains(key)) continue;
        keys.insert(key);
        out.append(candidate);
    }
    return out;
}

QByteArray LMRegistry::json(const LMProjectsExport& document) {
    return LMProjectsFile::encode(document);
}

QByteArray LMRegistry::phoneJSON(const LMProjectsExport& document) {
    const QJsonDocument parsed = QJsonDocument::fromJson(json(document));
    if (!parsed.isObject()) return QByteArrayLiteral("{}");
    QJsonObject object = parsed.object();
    object.remove(QStringLiteral("root"));
    const QJsonValue list = object.value(QStringLiteral("projects"));
    const QJsonArray array = list.toArray();
    // all_of holds for an empty list, so an export without projects keeps an empty "projects"
    // array and does not lose the member.
    if (list.isArray() &&
        std::all_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isObject(); })) {
        QJsonArray kept;
        for (const QJsonValue& item : array) {
            const QJsonObject project = item.toObject();
            QJsonObject reduced;
            for (auto it = project.begin(); it != project.end(); ++it)
                if (phoneFields().contains(it.key())) reduced.insert(it.key(), it.value());
            kept.append(reduced);
        }
        object.insert(QStringLiteral("projects"), kept);
    } else {
        object.remove(QStringLiteral("projects"));
    }
    return Json::write(object, Json::Compact);
}
