/*
 * Finds project folders and turns each into a record with its status. Candidates come from a JSON
 * list of game folders, then the direct subfolders of the root, then the folders of queue items; a
 * folder met more than once stays one candidate with several sources. scan inspects each candidate
 * and hands the records to applyStatus, using the same queue items for finding folders and for
 * their status.
 */
#include "kit/projects/Projects.h"
#include "kit/projects/Projects/Internal.h"

#include "platform/Paths.h"

#include <QJsonArray>

using namespace ProjectsText;

QStringList LMProjectsScan::games(const QString& path) {
    const std::optional<QJsonObject> object = json(path);
    if (!object) return {};
    const QJsonValue list = object->value(QLatin1String("projects"));
    if (!list.isArray()) return {};
    QStringList folders;
    for (const QJsonValue& item : list.toArray()) {
        // One element that is no text empties the whole result, while a text that is no absolute
        // path after tilde expansion is merely skipped.
        if (!item.isString()) return {};
        const QString folder = expandTilde(item.toString());
        if (folder.startsWith(u'/')) folders.append(folder);
    }
    return folders;
}

QList<LMProjectsScan::Candidate> LMProjectsScan::candidates(const QString& root, const QStringList& gameList,
                                                            const QList<LMQueueItem>& queue) {
    QList<Candidate> out;
    // From normalised path to index in out. Indexes stay good when out grows, which references
    // into it would not.
    QHash<QString, qsizetype> places;
    const auto add = [&](const QString& path, const QString& source) {
        const QString key = LMQueueLive::norm(path);
        auto it = places.find(key);
        if (it == places.end()) {
            it = places.insert(key, out.size());
            out.append({standardised(path), {}});
        }
        QStringList& sources = out[*it].sources;
        if (!sources.contains(source)) sources.append(source);
    };
    for (const QString& folder : gameList)
        if (isFolder(folder)) add(folder, QStringLiteral("games"));

    const QString base = standardised(root);
    const QSet<QString> skipped = skip();
    const QSet<QString> own = gameFolders();
    for (const QString& name : sorted(entries(base))) {
        if (name.startsWith(u'.') || name.startsWith(u'_') || skipped.contains(name)) continue;
        const QString folder = base + u'/' + name;
        if (!isFolder(folder)) continue;
        // A folder that isProject does not recognise still counts if its lower-cased name is in
        // the set.
        if (isProject(folder) || own.contains(name.toLower())) add(folder, QStringLiteral("scan"));
    }

    for (const LMQueueItem& item : queue) {
        if (item.dir.isEmpty()) continue;
        const std::optional<QString> folder = projectDir(item.dir, base);
        if (!folder || !isFolder(*folder)) continue;
        const QString name = Paths::lastComponent(*folder);
        // Queue items can lead to folders the loop above passed over, so the skip list and the
        // underscore rule apply again.
        if (skipped.contains(name) || name.startsWith(u'_')) continue;
        add(*folder, QStringLiteral("queue"));
    }
    return out;
}

QList<LMProject> LMProjectsScan::scan(const QString& root, const std::optional<QList<LMQueueItem>>& queue) {
    // Only an absent queue falls back to the cached one; an empty queue stays empty.
    const QList<LMQueueItem> items = queue ? *queue : cachedQueue();
    const ScanScope listings;
    const QList<Candidate> found = candidates(root, games(gamesFile()), items);
    QList<LMProject> projects;
    projects.reserve(found.size());
    for (const Candidate& candidate : found)
        projects.append(inspect(candidate.dir, candidate.sources));
    // Also sorts the list, so it comes after the last append.
    applyStatus(projects, items, specs(specsFile()));
    return projects;
}
