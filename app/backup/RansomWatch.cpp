/*
 * Turns batches of file events into a single alarm once enough distinct files have changed inside
 * a sliding window. Events run from the stream through take, which filters them by kind, to
 * record, which queues and tallies them, drops expired ones and tests the threshold, and from
 * there to raiseAlarm. The queue and the tally must change together: a path's tally equals the
 * number of its entries in the queue.
 */
#include "app/backup/RansomWatch.h"

#include "app/backup/KeyVault.h"
#include "app/backup/Services.h"
#include "app/common/L10n.h"
#include "platform/Clock.h"

#include <QSet>
#include <QtDebug>

#include <algorithm>
#include <utility>

namespace {

// The path without its last component.
QString parentOf(const QString& path) {
    // "/a/b" gives "/a", "/a" gives "/", and a path without a slash gives an empty string.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash > 0) return path.left(slash);
    return slash == 0 ? QStringLiteral("/") : QString();
}

} // namespace

RansomWatch::RansomWatch(Context context, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context)) {}

void RansomWatch::restart(const QStringList& folders) {
    m_stream.reset();
    m_folders.clear();
    m_told.clear();
    if (!m_context.settings().ransomWatch || folders.isEmpty()) return;

    auto stream = std::make_unique<FileWatch>();
    connect(stream.get(), &FileWatch::changed, this, &RansomWatch::take);
    connect(stream.get(), &FileWatch::eventsLost, this, &RansomWatch::tellLoss);
    FileWatchOptions options;
    options.latency = latency;
    // Nothing below these folders would count, so they cost no watches.
    options.skip = &RansomWatch::ignored;
    options.watchLimit = m_watchLimit;
    // The new watch stays local until it has started, so a failed start destroys it and stream()
    // stays null.
    if (!stream->start(folders, std::move(options))) return;
    m_stream = std::move(stream);
    m_folders = folders;
}

void RansomWatch::tellLoss(FileWatch::Loss loss) {
    // The insert reports false for a cause already logged; restart empties the set, so a new watch
    // may log it again.
    if (!m_told.insert(loss).second) return;
    const QByteArray folders = m_folders.join(QStringLiteral(", ")).toUtf8();
    if (loss == FileWatch::Loss::overflow)
        qWarning("ransomware watch over %s: the kernel's event queue ran over; changes made meanwhile "
                 "were not counted (fs.inotify.max_queued_events)",
                 folders.constData());
    else
        qWarning("ransomware watch over %s: the inotify watch limit is reached; some folders below are "
                 "not watched; raise fs.inotify.max_user_watches to watch them all",
                 folders.constData());
}

void RansomWatch::take(const QList<FileWatch::Event>& events) {
    using Change = FileWatch::Change;
    const FileWatch::Changes counted =
        FileWatch::Changes(Change::removed) | Change::renamed | Change::modified;
    QStringList paths;
    for (const FileWatch::Event& event : events)
        if (event.changes.testFlag(Change::file) && (event.changes & counted)) paths.append(event.path);
    if (!paths.isEmpty()) record(paths);
}

void RansomWatch::record(const QStringList& paths) {
    // The whole batch shares one time, so its entries also expire together.
    const QDateTime now = Clock::shared().now();
    const qint64 nowMs = now.toMSecsSinceEpoch();
    for (const QString& path : paths) {
        if (ignored(path)) continue;
        m_events.push_back({nowMs, path});
        ++m_counts[path];
    }

    // Every entry older than the window goes, wherever it stands: the clock may have been set back.
    const qint64 oldest = nowMs - windowSeconds * 1000;
    // Compacts the queue in place: kept is the next slot to fill and never passes it, so survivors
    // keep their order. With a window of 120 s, an entry from second 1000 still counts at second
    // 1120 and goes a millisecond later.
    auto kept = m_events.begin();
    for (auto it = m_events.begin(); it != m_events.end(); ++it) {
        if (it->msecs >= oldest) {
            if (kept != it) *kept = std::move(*it);
            ++kept;
            continue;
        }
        // The lookup cannot miss, because each queued entry added one to its path's tally. A path
        // leaves the tally only with its last entry.
        const auto count = m_counts.find(it->path);
        if (--count.value() == 0) m_counts.erase(count);
    }
    m_events.erase(kept, m_events.end());

    // The tally's size counts distinct files: 500 changes of one file count as 1, and 399 files
    // raise nothing.
    if (m_counts.size() < threshold) return;
    if (m_lastAlarm && m_lastAlarm->msecsTo(now) < coolDownSeconds * 1000) return;
    raiseAlarm(now);
}

void RansomWatch::raiseAlarm(const QDateTime& now) {
    m_lastAlarm = now;

    QSet<QString> parents;
    for (auto it = m_counts.cbegin(); it != m_counts.cend(); ++it)
        parents.insert(parentOf(it.key()));
    QStringList folders(parents.cbegin(), parents.cend());
    // A QSet has no fixed order; sorting settles which three folders the line names.
    std::sort(folders.begin(), folders.end());
    const QString countText = fillPlaceholders(
        localized(QStringLiteral(
            "За 2 минуты изменено %d файлов. Старые копии не удаляются, пока вы не проверите.")),
        {QString::number(m_counts.size())});
    const QString line = alarmMark.toString() + QLatin1Char(' ') + countText + QLatin1Char(' ') +
                         folders.mid(0, 3).join(QStringLiteral(", "));

    // Two assignments, each saved: the person sees one current alarm, never a pile of them.
    Settings settings = m_context.settings();
    // Lines are recognised by their first character sequence alone, so the mark has to stay at the
    // very start of the line built above.
    settings.alerts.removeIf([](const QString& alert) { return alert.startsWith(alarmMark); });
    m_context.setSettings(settings);
    settings = m_context.settings();
    settings.alerts.append(line);
    m_context.setSettings(settings);

    Telegram::send(m_context.settings().telegramChatId,
                   QStringLiteral("⚠️ ") + appName() + QStringLiteral(" — ") + line);

    // Files already reported do not count towards the next alarm, which needs a full threshold of
    // new entries.
    m_events.clear();
    m_counts.clear();
}

bool RansomWatch::alarmStands(const QStringList& alerts) {
    return std::any_of(alerts.begin(), alerts.end(),
                       [](const QString& alert) { return alert.startsWith(alarmMark); });
}

// Folder names must match a whole component, while the restore folder is matched by the start of
// its name, which the leading slash pins to a component's beginning.
bool RansomWatch::ignored(const QString& path) {
    const QSet<QString>& skipped = KeyVault::skipDirs();
    for (const QString& piece : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (skipped.contains(piece)) return true;
    return path.contains(QLatin1String("/.arkel-restore-"));
}
