/*
 * Runs the board's rebuild cycle. Timers, feed notices and the chief folder watch end in
 * schedule(), which starts rebuild() on the main thread; that awaits the gateway, hands scanning
 * and building to a low-priority worker thread, and publish() takes the outcome back on the main
 * thread. The last task and program lists that arrived stand in when a fetch brings none. The
 * worker gets its data as copies and touches the board itself only for chiefDir(), which is
 * locked, and to queue the publish call.
 */
#include "kit/projects/Specs/Live.h"
#include "kit/gateway/QueueLive.h"
#include "kit/projects/Projects.h"

#include "kit/basics/FolderWatch.h"
#include "kit/basics/HiddenGate.h"
#include "kit/gateway/QueueLive.h"
#include "kit/projects/Specs/Builder.h"
#include "kit/projects/Specs/Parse.h"
#include "kit/projects/Specs/Scanner.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;

namespace {

// Whole milliseconds, so 0.2 becomes 200; a negative delay becomes zero.
std::chrono::milliseconds ms(double seconds) {
    return std::chrono::milliseconds(qint64(std::max(0.0, seconds) * 1000));
}

// The chief's files are small; a larger one is no chief file.
constexpr qint64 kChiefFileBytes = qint64(16) << 20;

std::optional<QByteArray> readChief(const QString& path) {
    const FileContents file = readRegularFile(path, kChiefFileBytes);
    if (file.status != FileContents::Status::Read) return std::nullopt;
    return file.data;
}

} // namespace

// What the worker hands to publish(). An unset `built` means the cards on show stay, while the
// error and online state still change.
struct LMSpecsLive::Outcome {
    LMSpecsFetched fetched;
    std::optional<std::vector<LMSpec>> built;
};

LMSpecsLive& LMSpecsLive::shared() {
    // Created on first use and never deleted, so its worker thread lasts as long as the process.
    static LMSpecsLive* board = [] {
        auto* b = new LMSpecsLive;
        LMQueueLive* queue = &LMQueueLive::shared();
        b->m_feeds.startQueue = [queue] { queue->start(); };
        b->m_feeds.setQueueFast = [queue](bool on) { queue->setFast(on); };
        QObject::connect(queue, &LMQueueLive::didChange, b, &LMSpecsLive::queueChanged);
        LMProjectsLive* projects = &LMProjectsLive::shared();
        b->m_feeds.startProjects = [projects] { projects->start(); };
        b->m_feeds.projects = [projects] {
            std::vector<Project> out;
            for (const LMProject& p : projects->projects())
                out.push_back({p.id, p.dir,
                               !p.nameRu.isEmpty()   ? p.nameRu
                               : !p.nameEn.isEmpty() ? p.nameEn
                                                     : p.folder});
            return out;
        };
        QObject::connect(projects, &LMProjectsLive::didChange, b, &LMSpecsLive::projectsChanged);
        return b;
    }();
    return *board;
}

LMSpecsLive::LMSpecsLive()
    : m_chiefDir(Paths::home() + u"/.tessa-works/chief"_s)
    , m_gate(std::make_unique<LMHiddenGate>(120))
    , m_scanner(std::make_unique<LMSpecsScanner>()) {
    m_thread = new QThread;
    m_thread->setObjectName(u"LMSpecsLive"_s);
    m_worker = new QObject;
    m_worker->moveToThread(m_thread);
    // The worker object belongs to the thread, so it is deleted there as the thread ends, not by
    // the destructor.
    QObject::connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start(QThread::LowPriority);
}

// The timers go first so that no new rebuild starts. Waiting for the thread lets a running scan
// end before the scanner and the board it points to are destroyed.
LMSpecsLive::~LMSpecsLive() {
    m_pending.reset();
    m_timer.reset();
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

QString LMSpecsLive::chiefDir() const {
    // The worker reads the folder during a rebuild while the main thread may be setting it.
    const QMutexLocker lock(&m_chiefLock);
    return m_chiefDir;
}

void LMSpecsLive::setChiefDir(const QString& dir) {
    const QMutexLocker lock(&m_chiefLock);
    m_chiefDir = dir;
}

void LMSpecsLive::setFeeds(Feeds feeds) {
    m_feeds = std::move(feeds);
}

void LMSpecsLive::setScanFolders(const QString& root, const QString& cardsDir) {
    m_scanner->root = root;
    m_scanner->cardsDir = cardsDir;
}

void LMSpecsLive::start() {
    if (m_started) return;
    m_started = true;
    // The cached cards show before the first rebuild ends. They count as offline, so stale() holds
    // until the queue answers.
    if (const std::optional<LMSpecsExport> cached = LMSpecsFile::load(LMSpecsFile::path())) {
        m_specs = cached->specs;
        m_updated = cached->updated;
        m_online = false;
        emit changed();
    }
    if (m_feeds.startQueue) m_feeds.startQueue();
    if (useRegistry && m_feeds.startProjects) m_feeds.startProjects();
    watchChief();
    reschedule();
    schedule(0);
}

void LMSpecsLive::queueChanged() {
    if (m_started) event(1.5);
}

void LMSpecsLive::projectsChanged() {
    if (m_started && useRegistry) event(1.5);
}

void LMSpecsLive::setFast(bool fast) {
    if (fast == m_fast) return;
    m_fast = fast;
    if (m_feeds.setQueueFast) m_feeds.setQueueFast(fast);
    if (!m_started) return;
    reschedule();
    if (fast) {
        m_gate->reset();
        schedule(0.2);
    }
}

void LMSpecsLive::refresh() {
    gateway.forgetToken();
    schedule(0);
}

// Emits changed() but not didChange(). The edit lasts until a rebuild gives a list that differs
// from the edited one and replaces it.
void LMSpecsLive::patch(const QString& id, const std::function<void(LMSpec&)>& change) {
    const auto it = std::find_if(m_specs.begin(), m_specs.end(), [&](const LMSpec& s) { return s.id == id; });
    if (it == m_specs.end()) return;
    change(*it);
    emit changed();
}

// Turns a notice into a rebuild. In slow mode it goes through the gate; in fast mode rebuilds
// caused by notices start at least 10 seconds apart. With the last start 4 seconds ago and a delay
// of 1.5, the wait is max(1.5, 6) = 6 seconds. Before any rebuild the huge `since` leaves the
// delay as given.
void LMSpecsLive::event(double delay) {
    if (!m_fast) {
        QPointer<LMSpecsLive> self(this);
        m_gate->pass([self, delay] {
            if (self) self->schedule(delay);
        });
        return;
    }
    const double since = m_lastBuild ? double(m_lastBuild->msecsTo(Clock::shared().now())) / 1000.0 : 1e9;
    schedule(std::max(delay, 10 - since));
}

void LMSpecsLive::watchChief() {
    // The watch reports entries of the folder that holds the file named.
    m_chiefWatch = LMFolderWatch::create(chiefDir() + u"/memory.json"_s, [this] { event(2); });
}

void LMSpecsLive::reschedule() {
    m_timer.reset();
    m_timer = Clock::shared().after(
        ms(m_fast ? fastInterval : slowInterval), [this] { schedule(0); }, Clock::Repeat::repeating);
}

// Holds one pending rebuild: a new call replaces the earlier one even when its delay is longer, so
// schedule(0) followed at once by schedule(1.5) runs after 1.5 seconds.
void LMSpecsLive::schedule(double delay) {
    m_pending.reset();
    m_pending = Clock::shared().after(ms(delay), [this] { rebuild(); });
}

void LMSpecsLive::rebuild() {
    // One rebuild runs at a time. Requests that come meanwhile collapse into one flag, which
    // publish() turns into a single further rebuild.
    if (m_running) {
        m_again = true;
        return;
    }
    m_running = true;
    m_building = true;
    // Taken at the start, so the spacing in event() counts from here and not from the end of a
    // slow fetch.
    m_lastBuild = Clock::shared().now();
    emit changed();
    const bool offline = simulateOffline;
    const bool emptyBoard = m_specs.empty();
    QStringList folders;
    QHash<QString, QString> names;
    if (useRegistry && m_feeds.projects) {
        for (const Project& p : m_feeds.projects()) {
            folders << p.dir;
            if (!names.contains(p.id)) names.insert(p.id, p.name);
        }
    }
    QPointer<LMSpecsLive> self(this);
    // The lambda captures nothing and takes its data as parameters, because those are copied into
    // the coroutine frame. Captures would live in the closure, which is gone once rebuild()
    // returns, while the coroutine still waits for the gateway.
    auto run = [](QPointer<LMSpecsLive> self, bool offline, QStringList folders,
                  QHash<QString, QString> names, bool emptyBoard) -> QCoro::Task<> {
        LMSpecsFetched fetched = co_await self->gateway.fetchAll(offline);
        // The board may have been destroyed during the fetch.
        if (!self) co_return;
        // Copied on the main thread, so the worker does not read members that publish() writes.
        const std::optional<std::vector<LMSpecTask>> lastTasks = self->m_lastTasks;
        const std::optional<std::vector<LMSpecProgram>> lastPrograms = self->m_lastPrograms;
        LMSpecsScanner* scanner = self->m_scanner.get();
        LMSpecsLive* board = self.data();
        QMetaObject::invokeMethod(self->m_worker, [=]() mutable {
            LMSpecsInput input;
            input.tasks = fetched.tasks ? *fetched.tasks : lastTasks.value_or(std::vector<LMSpecTask>{});
            input.programs =
                fetched.programs ? *fetched.programs : lastPrograms.value_or(std::vector<LMSpecProgram>{});
            const QString chief = board->chiefDir();
            // The file on disk wins; the gateway's copy of the memory is used only when the file
            // can't be read.
            if (const std::optional<QByteArray> memory = readChief(chief + u"/memory.json"_s))
                LMSpecsParse::memory(*memory, input);
            else if (fetched.memory)
                LMSpecsParse::memory(*fetched.memory, input);
            if (const std::optional<QByteArray> log = readChief(chief + u"/log.json"_s))
                input.ownerLog = LMSpecsParse::ownerLog(*log);
            // Keyed by the normalised folder. When two programs share one, the later code replaces
            // the earlier.
            QHash<QString, QString> codes;
            for (const LMSpecProgram& p : input.programs)
                if (!p.code.isEmpty()) codes.insert(LMQueueLive::norm(p.dir), p.code);
            input.registry = folders;
            input.registryNames = names;
            QStringList extra;
            for (const LMSpecProgram& p : input.programs)
                extra << p.dir;
            for (const LMSpecTask& t : input.tasks)
                extra << t.dir;
            extra << folders;
            extra.removeDuplicates();
            QStringList dirs;
            for (const QString& dir : extra)
                if (const std::optional<QString> project = LMSpecsBuilder::projectDir(dir, input.root))
                    dirs << *project;
            // A second pass is needed because different folders can shorten to one project: A/x
            // and A/y below the root both become A, which should be scanned once.
            dirs.removeDuplicates();
            input.files = scanner->scan(dirs, codes);
            Outcome outcome{std::move(fetched), std::nullopt};
            // Without a task list from this fetch or an earlier one, a build would replace cached
            // cards with ones that know no tasks. It is done then only if the board was empty
            // anyway.
            if (outcome.fetched.tasks || lastTasks || emptyBoard)
                outcome.built = LMSpecsBuilder::build(input);
            // Queued to the board's own thread, since publish() changes members and emits signals
            // without a lock.
            QMetaObject::invokeMethod(
                board,
                [board, outcome = std::move(outcome)]() mutable { board->publish(std::move(outcome)); },
                Qt::QueuedConnection);
        });
    };
    run(self, offline, folders, names, emptyBoard);
}

void LMSpecsLive::publish(Outcome outcome) {
    const bool online = outcome.fetched.tasks.has_value();
    // Only lists that arrived replace the remembered ones, so an outage keeps the previous tasks
    // and programs for the next build. An empty list that arrived does replace them.
    if (outcome.fetched.tasks) m_lastTasks = outcome.fetched.tasks;
    if (outcome.fetched.programs) m_lastPrograms = outcome.fetched.programs;
    m_online = online;
    m_error = outcome.fetched.error;
    if (outcome.built) {
        const QDateTime now = Clock::shared().now();
        // The time moves only when the queue answered, so an offline build from old tasks doesn't
        // look fresh.
        if (online) m_updated = now;
        // An equal list causes no didChange(). While online it is still saved again after more
        // than 600 seconds, so that the time stored in the cache keeps up.
        if (*outcome.built != m_specs) {
            m_specs = std::move(*outcome.built);
            emit didChange();
            if (online) saveCache();
        } else if (online && (!m_lastSaved || m_lastSaved->secsTo(now) > 600)) {
            saveCache();
        }
    }
    m_running = false;
    m_building = false;
    // Sent even without a new list, because the error, online and building fields may have
    // changed.
    emit changed();
    if (m_again) {
        m_again = false;
        schedule(0.5);
    }
}

// Called only after an online rebuild, hence the fixed online flag. The document is a copy, so the
// worker can write it while the board goes on changing.
void LMSpecsLive::saveCache() {
    m_lastSaved = Clock::shared().now();
    LMSpecsExport document;
    document.version = 1;
    document.updated = m_updated;
    document.online = true;
    document.specs = m_specs;
    const QString path = LMSpecsFile::path();
    QMetaObject::invokeMethod(m_worker,
                              [document = std::move(document), path] { LMSpecsFile::save(document, path); });
}
