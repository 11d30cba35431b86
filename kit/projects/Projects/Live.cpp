/*
 * Keeps the list of projects current while the program runs. start loads the stored list, after
 * which queue changes, a watch on the root folder and a repeating timer lead to a new scan or to
 * fresh statuses on the last one. A scan works on a background thread and its result returns to
 * the main thread, where publish compares it with the shown list and hands a changed one to the
 * Writer. m_scanned keeps what the last scan found, m_projects what is shown.
 */
#include "kit/projects/Projects.h"

#include "kit/basics/FolderWatch.h"
#include "kit/basics/HiddenGate.h"
#include "platform/Background.h"
#include "platform/Clock.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <condition_variable>
#include <deque>
#include <thread>

// Writes the projects file on a thread of its own, one document after another in the order they were
// handed in: two writes side by side could land the older list last.
struct LMProjectsLive::Writer {
    // Guards queue, busy and stop; the thread is started under it as well.
    std::mutex mutex;
    // Signals a new document, the stop and a finished write alike. Both run and flush wait on it,
    // hence notify_all: a single wake could reach the wrong one.
    std::condition_variable changed;
    std::deque<std::pair<LMProjectsExport, QString>> queue;
    // Set while a document taken off the queue is being saved; without it flush would return
    // during the last write.
    bool busy = false;
    bool stop = false;
    std::thread thread;

    // Documents still queued are written before the join returns, since run leaves only on an
    // empty queue. The mutex is released first because run needs it to finish.
    ~Writer() {
        {
            const std::lock_guard lock(mutex);
            stop = true;
        }
        changed.notify_all();
        if (thread.joinable()) thread.join();
    }

    void add(LMProjectsExport document, QString path) {
        {
            const std::lock_guard lock(mutex);
            queue.emplace_back(std::move(document), std::move(path));
            // Started with the first document, and under the mutex, so that two callers cannot
            // both start it.
            if (!thread.joinable()) thread = std::thread([this] { run(); });
        }
        changed.notify_all();
    }

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stop || !queue.empty(); });
            if (queue.empty()) return;
            auto [document, path] = std::move(queue.front());
            queue.pop_front();
            busy = true;
            // Unlocked during the save, so add does not have to wait for the disk.
            lock.unlock();
            LMProjectsFile::save(document, path);
            lock.lock();
            busy = false;
            changed.notify_all();
        }
    }

    void flush() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return queue.empty() && !busy; });
    }
};

namespace {

QSet<QString> entrySet(const QString& folder) {
    const QStringList names = LMProjectsScan::entries(folder);
    return {names.begin(), names.end()};
}

// The scan handed to a thread of its own; the live list awaits it on the main thread.
QCoro::Task<> scanInBackground(QPointer<LMProjectsLive> live, QString root,
                               std::optional<QList<LMQueueItem>> items,
                               std::function<void(LMProjectsLive&, QList<LMProject>)> done) {
    // The closure owns its root and items, so the scan shares neither with the main thread.
    const auto work = [root = std::move(root), items = std::move(items)] {
        return LMProjectsScan::scan(root, items);
    };
    QList<LMProject> result = co_await Background::run(work);
    // The list may be gone by the time the scan ends; its result is then dropped.
    if (live) done(*live, std::move(result));
}

} // namespace

LMProjectsLive::LMProjectsLive()
    : root(LMProjectsScan::root())
    , m_gate(std::make_unique<LMHiddenGate>(120))
    , m_writer(std::make_shared<Writer>()) {}

LMProjectsLive::~LMProjectsLive() = default;

LMProjectsLive& LMProjectsLive::shared() {
    // Never deleted, so ~Writer does not run for it at exit; flushWrites is what waits for pending
    // documents.
    static LMProjectsLive* live = new LMProjectsLive;
    return *live;
}

void LMProjectsLive::start() {
    if (m_started) return;
    m_started = true;
    if (const std::optional<LMProjectsExport> stored = LMProjectsFile::load(LMProjectsFile::path())) {
        m_projects = stored->projects;
        // Filled too, so that a queue change before the first scan ends has projects to put
        // statuses on.
        m_scanned = stored->projects;
        m_updated = stored->built;
    }
    LMQueueLive& board = LMQueueLive::shared();
    board.start();
    connect(&board, &LMQueueLive::didChange, this, [this] {
        if (LMQueueLive::shared().fast())
            queueChanged();
        else {
            QPointer<LMProjectsLive> self(this);
            m_gate->pass([self] {
                if (self) self->queueChanged();
            });
        }
    });
    connect(&board, &LMQueueLive::fastChanged, this, [this] {
        if (LMQueueLive::shared().fast() && m_gate->reset()) queueChanged();
    });
    watchRoot();
    QPointer<LMProjectsLive> self(this);
    // rescanInterval is in seconds: 60 becomes 60000 ms.
    m_timer = Clock::shared().after(
        std::chrono::milliseconds(static_cast<qint64>(rescanInterval * 1000)),
        [self] {
            if (self) self->rescan();
        },
        Clock::Repeat::repeating);
    rescan();
}

// One scan at a time: requests during a scan only set m_again, so ten of them lead to one further
// scan.
void LMProjectsLive::rescan() {
    if (m_scanning) {
        m_again = true;
        return;
    }
    m_scanning = true;
    const QList<LMQueueItem>& items = LMQueueLive::shared().snapshot().items;
    std::optional<QList<LMQueueItem>> queue;
    if (!items.isEmpty()) queue = items;
    scanInBackground(this, root, std::move(queue), [](LMProjectsLive& live, QList<LMProject> result) {
        // Cleared before the signal, so a listener that asks for a rescan gets one started.
        live.m_scanning = false;
        live.m_scanned = std::move(result);
        emit live.scanFinished();
        live.publish(live.m_scanned);
        if (live.m_again) {
            // Without this reset every scan would start another.
            live.m_again = false;
            live.rescan();
        }
    });
}

// Scans again only when newDirs reports a folder not asked about before; otherwise just the
// statuses are renewed. With a asked already, {a} renews statuses while {a, b} scans. Remembering
// the folders keeps one that never becomes a project from causing a scan at each change.
void LMProjectsLive::queueChanged() {
    const QList<LMQueueItem> items = LMQueueLive::shared().snapshot().items;
    QSet<QString> known;
    for (const LMProject& p : m_scanned)
        known.insert(p.id);
    const QSet<QString> found = LMProjectsScan::newDirs(items, known, root);
    if (m_askedDirs.contains(found)) {
        // A copy, so m_scanned stays as the scan left it.
        QList<LMProject> copy = m_scanned;
        LMProjectsScan::applyStatus(copy, items, LMProjectsScan::specs(LMProjectsScan::specsFile()));
        publish(copy);
    } else {
        rescan();
    }
    m_askedDirs.unite(found);
}

void LMProjectsLive::watchRoot() {
    m_watched = root;
    // The watch is on the folder that holds the path given, so a name inside the root stands for it.
    m_dirSource = LMFolderWatch::create(root + QStringLiteral("/."), [this] { rootEvent(); });
    if (!m_dirSource) return;
    m_knownDirs = entrySet(m_watched);
}

void LMProjectsLive::rootEvent() {
    QSet<QString> names = entrySet(m_watched);
    // Only names count: a change that leaves the root's entries the same starts nothing.
    if (names == m_knownDirs) return;
    m_knownDirs = std::move(names);
    QPointer<LMProjectsLive> self(this);
    m_pending = Clock::shared().after(std::chrono::seconds(2), [self] {
        if (self) self->rescan();
    });
}

void LMProjectsLive::publish(const QList<LMProject>& list) {
    const QDateTime now = Clock::shared().now();
    m_updated = now;
    emit updatedChanged();
    // An unchanged list moves the update time on but is neither announced nor written, so the time
    // in the file is that of the last change.
    if (list == m_projects) return;
    m_projects = list;
    emit didChange();
    if (writeFile) m_writer->add(LMProjectsExport(list, root, now), LMProjectsFile::path());
}

void LMProjectsLive::flushWrites() {
    m_writer->flush();
}

std::optional<LMProject> LMProjectsLive::find(const QString& text) const {
    const QString key = LMQueueLive::norm(text);
    // Exact ids go through the whole list first, or a looser match on an earlier project could win
    // over the right path.
    for (const LMProject& p : m_projects)
        if (p.id == key) return p;
    for (const LMProject& p : m_projects)
        if (p.matches(text)) return p;
    return std::nullopt;
}
