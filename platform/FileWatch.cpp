#include "platform/FileWatch.h"

#include "platform/Fd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
using Change = FileWatch::Change;
using Changes = FileWatch::Changes;

// IN_MODIFY, not IN_CLOSE_WRITE, tells that a file's data changed: it comes for every write and
// truncation, while IN_CLOSE_WRITE also comes when a file opened for writing is closed untouched
// ("touch", an editor's probe), which would make files that were only created look modified.
// IN_EXCL_UNLINK: nothing for files that go on being written after their name is gone.
constexpr uint32_t kFolderMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_EXCL_UNLINK | IN_ONLYDIR;
// A folder below a root: never through a link (it may have been swapped for one since it was
// listed), and added to a watch the folder may already have as a root.
constexpr uint32_t kInnerMask = kFolderMask | IN_DONT_FOLLOW | IN_MASK_ADD;
// A root's parent is not watched, so the root tells of its own removal or move.
constexpr uint32_t kRootMask = kFolderMask | IN_DELETE_SELF | IN_MOVE_SELF;

// Reads per turn before the folders waiting to be listed get their share.
constexpr int kReadsPerTurn = 16;
constexpr int kScansPerTurn = 64;
// Far below the time the kernel's queue (16,384 events by default) takes to fill.
constexpr int kGatherMs = 10;

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::string join(const std::string& folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

QString toQString(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

} // namespace

class FileWatch::Reader {
public:
    struct Sink {
        std::function<void(QList<FileWatch::Event>)> batch;
        std::function<void(FileWatch::Loss)> lost;
        std::function<void()> ready;
    };

    Reader(Fd inotify, Fd wake, FileWatchOptions options, Sink sink)
        : m_inotify(std::move(inotify))
        , m_wake(std::move(wake))
        , m_options(std::move(options))
        , m_sink(std::move(sink)) {
        // The first change comes through at once.
        m_lastDelivery = SteadyClock::now() - m_options.latency;
    }

    ~Reader() {
        if (!m_thread.joinable()) return;
        m_stop = true;
        wake();
        m_thread.join();
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // Before `run`, on the starting thread.
    bool addRoot(const std::string& path) {
        if (!watch(path, kRootMask)) return false;
        m_roots.push_back(path);
        m_toScan.emplace_back(path, false);
        return true;
    }

    void run() {
        m_thread = std::thread([this] { loop(); });
    }

    // Returns once the reader has taken the change in.
    void hold(bool held) {
        std::unique_lock lock(m_holdMutex);
        m_held = held;
        wake();
        m_holdTaken.wait(lock, [&] { return m_heldNow == held || m_ended; });
    }

private:
    void wake() {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake.get(), &one, sizeof one);
    }

    void loop() {
        turns();
        const std::lock_guard lock(m_holdMutex);
        m_ended = true;
        m_holdTaken.notify_all();
    }

    bool heldNow() {
        const std::lock_guard lock(m_holdMutex);
        if (m_heldNow != m_held) {
            m_heldNow = m_held;
            m_holdTaken.notify_all();
        }
        return m_heldNow;
    }

    void turns() {
        alignas(inotify_event) char buffer[64 * 1024];
        while (!m_stop) {
            int timeout = -1;
            if (!m_toScan.empty()) {
                timeout = 0;
            } else if (!m_order.empty()) {
                const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_due - SteadyClock::now());
                timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count()));
            }
            const bool held = heldNow();
            pollfd fds[2] = {{m_wake.get(), POLLIN, 0}, {held ? -1 : m_inotify.get(), POLLIN, 0}};
            if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return;
            if (fds[0].revents & POLLIN) {
                uint64_t count = 0;
                [[maybe_unused]] const ssize_t n = ::read(m_wake.get(), &count, sizeof count);
            }
            if (m_stop) return;
            if (!held && (fds[1].revents & POLLIN)) {
                readEvents(buffer, sizeof buffer);
                // Lets the queue gather before the next read: a wake-up per event would cost more than
                // the events themselves, and a batch waits for the latency anyway.
                pollfd gather{m_wake.get(), POLLIN, 0};
                (void)::poll(&gather, 1, kGatherMs);
            }
            for (int i = 0; i < kScansPerTurn && !m_toScan.empty(); ++i) {
                auto [folder, report] = std::move(m_toScan.front());
                m_toScan.pop_front();
                scan(folder, report);
            }
            if (m_toScan.empty() && !m_readySent) {
                m_readySent = true;
                m_sink.ready();
            }
            deliverIfDue();
        }
    }

    void readEvents(char* buffer, size_t size) {
        for (int round = 0; round < kReadsPerTurn; ++round) {
            const ssize_t got = ::read(m_inotify.get(), buffer, size);
            if (got <= 0) return;
            for (const char* p = buffer; p < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                handle(*event);
                p += sizeof(inotify_event) + event->len;
            }
        }
    }

    void handle(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            overflow();
            return;
        }
        const auto found = m_pathOf.find(event.wd);
        if (found == m_pathOf.end()) return;
        if (event.mask & IN_IGNORED) {
            forget(found->first);
            return;
        }
        if (event.len == 0 || event.name[0] == '\0') {
            // A root itself. Below a root that moved the paths no longer hold: its watches go.
            const std::string root = found->second;
            if (event.mask & IN_DELETE_SELF) add(root, Changes(Change::folder) | Change::removed);
            if (event.mask & IN_MOVE_SELF) {
                add(root, Changes(Change::folder) | Change::renamed);
                drop(root);
            }
            return;
        }
        std::string path = join(found->second, event.name);
        const bool folder = event.mask & IN_ISDIR;
        Changes changes(folder ? Change::folder : Change::file);
        if (event.mask & IN_CREATE) changes |= Change::created;
        if (event.mask & IN_DELETE) changes |= Change::removed;
        if (event.mask & (IN_MOVED_FROM | IN_MOVED_TO)) changes |= Change::renamed;
        if (event.mask & IN_MODIFY) changes |= Change::modified;
        if (folder) {
            // A folder moved within the tree is dropped under its old name and entered under the new.
            if (event.mask & IN_MOVED_FROM) drop(path);
            if (event.mask & IN_CREATE) enter(path, true);
            if (event.mask & IN_MOVED_TO) enter(path, false);
        }
        add(std::move(path), changes);
    }

    void overflow() {
        m_sink.lost(FileWatch::Loss::overflow);
        // Folders made while events were lost have no watch yet; ready again once all are listed.
        m_readySent = false;
        for (const std::string& root : m_roots)
            if (watch(root, kRootMask)) m_toScan.emplace_back(root, false);
    }

    bool skipped(const std::string& folder) const {
        return m_options.skip && m_options.skip(toQString(folder));
    }

    // Watches a folder and queues it to be listed; `report` tells the listing to report what it finds
    // as created (a new folder's contents, made before its watch took hold).
    void enter(const std::string& folder, bool report) {
        if (skipped(folder)) return;
        if (watch(folder, kInnerMask)) m_toScan.emplace_back(folder, report);
    }

    bool watch(const std::string& folder, uint32_t mask) {
        const bool known = m_wdOf.contains(folder);
        if (!known && m_options.watchLimit > 0 &&
            m_pathOf.size() >= static_cast<size_t>(m_options.watchLimit)) {
            limitReached();
            return false;
        }
        const int wd = ::inotify_add_watch(m_inotify.get(), folder.c_str(), mask);
        if (wd < 0) {
            if (errno == ENOSPC) limitReached();
            return false;
        }
        const auto [it, inserted] = m_pathOf.try_emplace(wd, folder);
        if (!inserted && it->second != folder) {
            // The same folder under a new name.
            const auto old = m_wdOf.find(it->second);
            if (old != m_wdOf.end() && old->second == wd) m_wdOf.erase(old);
            it->second = folder;
        }
        m_wdOf[folder] = wd;
        return true;
    }

    void limitReached() {
        if (m_limitSent) return;
        m_limitSent = true;
        m_sink.lost(FileWatch::Loss::watchLimit);
    }

    void forget(int wd) {
        const auto it = m_pathOf.find(wd);
        if (it == m_pathOf.end()) return;
        const auto byPath = m_wdOf.find(it->second);
        if (byPath != m_wdOf.end() && byPath->second == wd) m_wdOf.erase(byPath);
        m_pathOf.erase(it);
    }

    // Removes the watches of `folder` and of every folder below it.
    void drop(const std::string& folder) {
        const auto unwatch = [this](std::map<std::string, int>::iterator it) {
            ::inotify_rm_watch(m_inotify.get(), it->second);
            m_pathOf.erase(it->second);
            return m_wdOf.erase(it);
        };
        if (const auto it = m_wdOf.find(folder); it != m_wdOf.end()) unwatch(it);
        const std::string prefix = join(folder, {});
        // Paths below the folder stand together in this order, right from the prefix on.
        for (auto it = m_wdOf.lower_bound(prefix); it != m_wdOf.end() && it->first.starts_with(prefix);)
            it = unwatch(it);
    }

    void scan(const std::string& folder, bool report) {
        const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
        if (!dir) return;
        while (const dirent* entry = ::readdir(dir.get())) {
            const std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            unsigned char type = entry->d_type;
            struct stat info {};
            bool stated = false;
            if (type == DT_UNKNOWN || (report && type == DT_REG)) {
                if (::fstatat(::dirfd(dir.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
                stated = true;
                type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
            }
            std::string path = join(folder, name);
            if (type == DT_DIR) {
                if (report) add(path, Changes(Change::folder) | Change::created);
                enter(path, report);
            } else if (report) {
                // Written before anyone could see it, as a new file's data usually is.
                Changes changes = Changes(Change::file) | Change::created;
                if (stated && type == DT_REG && info.st_size > 0) changes |= Change::modified;
                add(std::move(path), changes);
            }
        }
    }

    void add(std::string path, Changes changes) {
        if (m_order.empty()) m_due = std::max(SteadyClock::now(), m_lastDelivery + m_options.latency);
        const auto [it, inserted] = m_changes.try_emplace(std::move(path), changes);
        if (!inserted) {
            it->second |= changes;
            return;
        }
        m_order.push_back(&*it);
    }

    void deliverIfDue() {
        if (m_order.empty()) return;
        const auto now = SteadyClock::now();
        if (now < m_due) return;
        QList<FileWatch::Event> batch;
        batch.reserve(static_cast<qsizetype>(m_order.size()));
        for (const auto* entry : m_order)
            batch.append({toQString(entry->first), entry->second});
        m_order.clear();
        m_changes.clear();
        m_lastDelivery = now;
        m_sink.batch(std::move(batch));
    }

    Fd m_inotify;
    Fd m_wake;
    const FileWatchOptions m_options;
    const Sink m_sink;
    std::thread m_thread;
    std::atomic<bool> m_stop = false;
    std::mutex m_holdMutex;
    std::condition_variable m_holdTaken;
    bool m_held = false;
    bool m_heldNow = false;
    bool m_ended = false;

    // Everything below belongs to the reader's thread once it runs.
    std::vector<std::string> m_roots;
    std::unordered_map<int, std::string> m_pathOf;
    // Ordered, so that a folder's subfolders stand together.
    std::map<std::string, int> m_wdOf;
    // Folders to list, and whether what is found counts as created.
    std::deque<std::pair<std::string, bool>> m_toScan;
    // The batch being gathered: one entry per path, in the order the paths first changed. Elements of
    // an unordered map keep their address when it grows.
    std::unordered_map<std::string, Changes> m_changes;
    std::vector<const std::pair<const std::string, Changes>*> m_order;
    SteadyClock::time_point m_due;
    SteadyClock::time_point m_lastDelivery;
    bool m_readySent = false;
    bool m_limitSent = false;
};

FileWatch::FileWatch(QObject* parent)
    : QObject(parent) {}

FileWatch::~FileWatch() = default;

bool FileWatch::start(const QStringList& folders, FileWatchOptions options) {
    stop();
    Fd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    Fd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    if (!inotify || !wake) return false;

    const quint64 generation = ++m_generation;
    // Runs `work` on this object's thread, unless a later start or a stop came first.
    const auto post = [this, generation](std::function<void()> work) {
        QMetaObject::invokeMethod(
            this,
            [this, generation, work = std::move(work)] {
                if (generation == m_generation) work();
            },
            Qt::QueuedConnection);
    };
    Reader::Sink sink{
        [this, post](QList<Event> batch) { post([this, batch = std::move(batch)] { emit changed(batch); }); },
        [this, post](Loss loss) { post([this, loss] { emit eventsLost(loss); }); },
        [this, post] { post([this] { emit ready(); }); },
    };
    auto reader =
        std::make_unique<Reader>(std::move(inotify), std::move(wake), std::move(options), std::move(sink));
    bool any = false;
    for (const QString& folder : folders) {
        if (folder.isEmpty()) continue;
        const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
        any = reader->addRoot(QFile::encodeName(clean).toStdString()) || any;
    }
    if (!any) return false;
    reader->run();
    m_reader = std::move(reader);
    return true;
}

void FileWatch::stop() {
    ++m_generation;
    m_reader.reset();
}

void FileWatch::holdReading(bool hold) {
    if (m_reader) m_reader->hold(hold);
}
