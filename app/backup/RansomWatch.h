#pragma once

#include "app/common/Settings.h"
#include "platform/FileWatch.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>

// Ransomware that encrypts files changes, renames or deletes a great many of them at once. The watch
// counts the files changed in the backed-up folders and, when enough of them changed within a short
// time, puts one alarm line into the alerts and sends it to Telegram. It only warns: it stops nothing
// and touches no backup. Main thread only; the engine owns the one watch (`Engine::ransomWatch`).
class RansomWatch final : public QObject {
    Q_OBJECT

public:
    // The settings the watch follows and puts its alarm into, read afresh at every use: the watch
    // lives as long as its owner, whose settings change meanwhile.
    struct Context {
        // The current settings.
        std::function<const Settings&()> settings;
        // Replaces (and saves) them.
        std::function<void(const Settings&)> setSettings;
    };

    explicit RansomWatch(Context context, QObject* parent = nullptr);

    // Distinct changed files within the window that raise the alarm.
    static constexpr int threshold = 400;
    static constexpr qint64 windowSeconds = 120;
    // At most one alarm in this time.
    static constexpr qint64 coolDownSeconds = 3'600;
    static constexpr std::chrono::milliseconds latency{2'000};

    // The mark that begins the alarm line: the engine's status and its retention step know an alarm
    // by it, and the person's confirmation removes every line that begins with it.
    static constexpr QStringView alarmMark = u"🦠";
    // Whether an alarm stands among `alerts`.
    static bool alarmStands(const QStringList& alerts);

    // Replaces the running watch with one over `folders`. Nothing watches while the setting is off,
    // with no folders, or when none of them can be watched. The count and the cool-down carry over.
    void restart(const QStringList& folders);
    // Counts changed files and raises the alarm when due.
    void record(const QStringList& paths);
    // Whether a change of `path` stays out of the count: anything within a build, dependency or tool
    // folder, or within a restore's temporary folder.
    static bool ignored(const QString& path);

    // The running watch; none while off.
    FileWatch* stream() const { return m_stream.get(); }
    // Watches at most this many folders from the next restart on (tests; 0: the kernel's limit only).
    void setWatchLimit(int folders) { m_watchLimit = folders; }

private:
    void take(const QList<FileWatch::Event>& events);
    // A watch that misses changes keeps counting what it sees; the log tells each cause once a watch.
    void tellLoss(FileWatch::Loss loss);
    void raiseAlarm(const QDateTime& now);

    struct Seen {
        qint64 msecs;
        QString path;
    };

    Context m_context;
    std::unique_ptr<FileWatch> m_stream;
    // The changed files of the window, with the time their batch came.
    std::deque<Seen> m_events;
    // The distinct paths of `m_events`, with how often each stands there.
    QHash<QString, int> m_counts;
    std::optional<QDateTime> m_lastAlarm;
    QStringList m_folders;
    std::set<FileWatch::Loss> m_told;
    int m_watchLimit = 0;
};
