#pragma once

#include "kit/gateway/QueueRecords.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <memory>
#include <optional>

class ClockTimer;
class LMFolderWatch;
class LMSSEReader;

// The kit's one live view of the gateway's task queue: the latest status, whether the gateway
// answers, when the status came, the last failure and what drives the board. The event stream,
// a status timer and a watch of the queue file's folder keep it current; a cache file shows the last
// known queue at start.
//
// Everything runs on the main thread, where Http answers arrive; the token therefore lives there
// without a lock. Timers run on Clock::shared().
class LMQueueLive : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool up READ up NOTIFY changed)
    Q_PROPERTY(QDateTime updated READ updatedTime NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString feed READ feed NOTIFY changed)
    Q_PROPERTY(bool fast READ fast NOTIFY fastChanged)

public:
    static constexpr int defaultPort = 4747;

    // The shared board; making it starts nothing.
    static LMQueueLive& shared();
    explicit LMQueueLive(QObject* parent = nullptr);
    ~LMQueueLive() override;

    const LMQueueSnapshot& snapshot() const { return m_snapshot; }
    bool up() const { return m_up; }
    const std::optional<QDateTime>& updated() const { return m_updated; }
    QDateTime updatedTime() const { return m_updated.value_or(QDateTime()); }
    const QString& error() const { return m_error; }
    // "поток", "файл" or "опрос".
    const QString& feed() const { return m_feed; }
    bool fast() const { return m_fast; }

    const QList<LMQueueItem>& items() const { return m_snapshot.items; }
    const LMQueueCounts& counts() const { return m_snapshot.counts; }
    // The gateway is silent, and the last status is younger than `staleLimit` and not empty.
    bool stale() const;
    bool usable() const { return m_up || stale(); }

    // Settable before start().
    int port = defaultPort;
    double fastInterval = 5;
    double slowInterval = 30;
    double staleLimit = 21600;
    QString queueFile;
    // The projects scan reads this file too.
    QString cacheFile;

    // Once; later calls do nothing.
    void start();
    // Asks for the status now; while a request is under way, one more follows it.
    void refresh();
    void setFast(bool on);
    // Stops every input and shows the gateway as silent: a check of how an app shows that.
    void pretendDown();

    std::optional<LMQueueItem> active(const QStringList& dirs, const std::optional<QString>& project) const;

    // The lenient reading of a status reply or of one stream event's payload.
    static std::optional<LMQueueSnapshot> parse(const QByteArray& data);
    static std::optional<QString> token(const QString& page);
    static std::optional<QDateTime> mtime(const QString& path);
    // The kit's one comparable key of a folder path.
    static QString norm(const QString& path);
    // The tasks of one project: by folder (or a subfolder), else by project name.
    static QList<LMQueueItem> items(const QList<LMQueueItem>& items, const QStringList& dirs,
                                    const std::optional<QString>& project);

signals:
    // Any published field changed.
    void changed();
    // The status changed in a way that matters: a new snapshot, up, down, the cache loaded.
    void didChange();
    void fastChanged();

private:
    using Done = std::function<void(std::optional<LMQueueSnapshot>, QString)>;
    void loadCache();
    void watchFile();
    void schedule();
    void connectStream();
    void fetch(bool retry, Done done);
    void withToken(std::function<void(std::optional<QString>)> done);
    void apply(const LMQueueSnapshot& snapshot);
    void fail(const QString& text);
    void saveCache();
    void writeCache();
    void fileChanged();
    void streamOpened(bool ok);
    void streamClosed();
    void setFeed(const QString& feed);
    QDateTime now() const;

    LMQueueSnapshot m_snapshot;
    bool m_up = false;
    std::optional<QDateTime> m_updated;
    QString m_error;
    QString m_feed;

    std::unique_ptr<ClockTimer> m_timer;
    bool m_fast = false;
    bool m_started = false;
    std::optional<QString> m_token;
    bool m_inFlight = false;
    bool m_again = false;
    QDateTime m_lastSaved;
    // A change that the 30 s throttle held back is written when the throttle ends.
    std::unique_ptr<ClockTimer> m_trailingSave;
    std::unique_ptr<LMFolderWatch> m_dirSource;
    std::optional<QDateTime> m_queueMtime;
    std::unique_ptr<ClockTimer> m_pendingFile;
    QDateTime m_lastFileRefresh;
    std::unique_ptr<LMSSEReader> m_stream;
    bool m_streamOK = false;
    QDateTime m_streamRetryAt;
    double m_streamBackoff = 5;
};
