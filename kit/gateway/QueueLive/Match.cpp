/*
 * Finds the tasks that belong to a project. items() compares folders by the keys norm() makes and
 * turns to project names only when no folder matches. active() runs it over the snapshot's active
 * tasks and picks the most pressing one by weight().
 */
#include "kit/gateway/QueueLive.h"

#include "platform/Paths.h"

#include <QDir>

// "/Work/a/../Site/" gives "/work/site". Only "~" alone or before a slash stands for the home
// folder, and an empty path gives an empty key.
QString LMQueueLive::norm(const QString& path) {
    QString expanded = path;
    if (expanded == QLatin1String("~"))
        expanded = Paths::home();
    else if (expanded.startsWith(QLatin1String("~/")))
        expanded = Paths::home() + expanded.mid(1);
    // By the text alone: empty and "." components go, ".." is resolved, the final slash goes. The
    // file system is not asked, and every key of the kit is made here.
    QString key = expanded.isEmpty() ? QString() : QDir::cleanPath(expanded);
    while (key.size() > 1 && key.endsWith(QLatin1Char('/')))
        key.chop(1);
    // Composed and decomposed accents must give one key, whichever form a path came in.
    return key.normalized(QString::NormalizationForm_C).toLower();
}

namespace {

QString nameKey(const QString& name) {
    return name.normalized(QString::NormalizationForm_C).toLower();
}

// A lower number is more pressing; a status not named here comes last.
int weight(const QString& status) {
    if (status == QLatin1String("working") || status == QLatin1String("verify")) return 0;
    if (status == QLatin1String("needsDecision")) return 1;
    if (status == QLatin1String("queued")) return 2;
    return 9;
}

} // namespace

QList<LMQueueItem> LMQueueLive::items(const QList<LMQueueItem>& items, const QStringList& dirs,
                                      const std::optional<QString>& project) {
    QStringList keys;
    for (const QString& dir : dirs)
        if (!dir.isEmpty()) keys.append(norm(dir));
    QList<LMQueueItem> found;
    for (const LMQueueItem& item : items) {
        if (item.dir.isEmpty()) continue;
        const QString d = norm(item.dir);
        // The added slash keeps siblings apart: "/work/site" takes "/work/site/api" but not
        // "/work/site2".
        const bool matches = std::any_of(keys.cbegin(), keys.cend(), [&d](const QString& key) {
            return d == key || d.startsWith(key + QLatin1Char('/'));
        });
        if (matches) found.append(item);
    }
    if (!found.isEmpty() || !project) return found;
    const QString p = nameKey(*project);
    // An empty name would otherwise match every task without a project.
    if (p.isEmpty()) return {};
    for (const LMQueueItem& item : items)
        if (nameKey(item.project) == p) found.append(item);
    return found;
}

std::optional<LMQueueItem> LMQueueLive::active(const QStringList& dirs,
                                               const std::optional<QString>& project) const {
    // The strict comparison keeps the earliest of several equally pressing tasks.
    std::optional<LMQueueItem> best;
    for (const LMQueueItem& item : items(m_snapshot.active(), dirs, project))
        if (!best || weight(item.status) < weight(best->status)) best = item;
    return best;
}
