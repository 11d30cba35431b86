#pragma once

#include <QFlags>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

struct FileWatchOptions {
    // Changes are handed over at most once per latency; the first change after a quiet spell at once.
    std::chrono::milliseconds latency{2'000};
    // Folders (full paths) for which this answers true are not entered. Called on the watch's own thread.
    std::function<bool(const QString& folder)> skip;
    // At most this many folders are watched (0: only the kernel's per-user limit holds).
    int watchLimit = 0;
};

// Watches folders and every folder below them through inotify, on a thread of its own, and hands the
// changes to the thread it lives on in batches. Folders that appear later are watched as they appear;
// what was put into them before their watch took hold is found by listing them.
class FileWatch final : public QObject {
    Q_OBJECT

public:
    enum class Change : quint32 {
        // Anything that is not a folder (files, links, sockets...).
        file = 0x1,
        folder = 0x2,
        created = 0x4,
        removed = 0x8,
        // Moved away from the path, or onto it: both names of a rename report it.
        renamed = 0x10,
        // Its data was written or truncated (not merely opened for writing).
        modified = 0x20,
    };
    Q_DECLARE_FLAGS(Changes, Change)

    // One path of a batch, with everything that happened to it since the previous batch.
    struct Event {
        QString path;
        Changes changes;
    };

    enum class Loss {
        // The kernel's event queue ran over: changes were lost; the folders are listed again so that
        // the ones made meanwhile are watched.
        overflow,
        // No more folders could be watched (the per-user limit or the option): some stay unseen.
        watchLimit,
    };

    explicit FileWatch(QObject* parent = nullptr);
    ~FileWatch() override;
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // Replaces a running watch. The given folders themselves are watched when this returns, the
    // folders below them once `ready` is emitted. False, with nothing running, when none of the
    // folders can be watched.
    [[nodiscard]] bool start(const QStringList& folders, FileWatchOptions options = {});
    void stop();
    bool running() const { return m_reader != nullptr; }

    // For tests: while held, the kernel's queue is not read, so that it can run over.
    void holdReading(bool hold);

signals:
    void changed(const QList<FileWatch::Event>& events);
    // Every folder below the watched ones has its watch: after the start, and again once the folders
    // are listed after an overflow.
    void ready();
    void eventsLost(FileWatch::Loss loss);

private:
    class Reader;
    std::unique_ptr<Reader> m_reader;
    // Batches posted by an earlier reader are dropped on arrival.
    quint64 m_generation = 0;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(FileWatch::Changes)
