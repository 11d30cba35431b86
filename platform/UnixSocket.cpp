#include "platform/UnixSocket.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kFirstBackoff{10};
constexpr std::chrono::milliseconds kLongestBackoff{1000};
// A new connection has this long to send its request before its seat can go to another: a peer
// that writes at once is never ended between its accept and the read of its request.
constexpr std::chrono::milliseconds kLeastWait{50};
// How soon to look again when every connection that could make room has bytes unread.
constexpr std::chrono::milliseconds kUnreadPause{5};

timeval toTimeval(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    return {static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Milliseconds for poll() until `until`; -1 (no end) for none.
int pollWait(std::optional<Clock::time_point> until) {
    if (!until) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

} // namespace

namespace UnixSocket {

std::optional<sockaddr_un> address(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    if (bytes.size() > mostPathBytes || bytes.contains('\0')) return std::nullopt;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    return address;
}

QString tooLong(const QString& path) {
    return QStringLiteral("путь сокета длиннее %1 байт: ").arg(mostPathBytes) + path;
}

std::optional<uid_t> foreignPeer(int connection) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return uid_t(0);
    // A set-user-id copy would serve one account's files to another: both ids must be the peer's.
    if (peer.uid == ::getuid() && peer.uid == ::geteuid()) return std::nullopt;
    return peer.uid;
}

Line readLine(int fd, qsizetype limit, Framing framing,
              const std::function<qsizetype(QByteArrayView arrived)>& beyond) {
    // The short lines of a first-feed protocol a page at a time, as their limits are reckoned.
    const qsizetype chunk = framing == Framing::firstFeed ? 4096 : 65'536;
    Line line;
    QByteArray& bytes = line.bytes;
    qsizetype used = 0;
    bool asked = false;
    for (;;) {
        // Received in place: a large line is one growing buffer, never copied piece by piece.
        if (bytes.size() < used + chunk)
            bytes.resize(std::max(used + chunk, std::min(bytes.size() * 2, limit + chunk)));
        const ssize_t n = ::recv(fd, bytes.data() + used, size_t(chunk), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            line.error = errno == EWOULDBLOCK ? EAGAIN : errno;
            bytes.clear();
            line.end = Line::End::failed;
            return line;
        }
        if (n == 0) {
            line.end = Line::End::closed;
            break;
        }
        const qsizetype from = used;
        used += n;
        if (framing == Framing::firstFeed) {
            if (const void* feed = std::memchr(bytes.constData() + from, '\n', size_t(n))) {
                used = static_cast<const char*>(feed) - bytes.constData() + 1;
                line.end = Line::End::feed;
                break;
            }
        } else if (bytes.at(used - 1) == '\n') {
            // Only the receive's last byte is looked at: the peer sends nothing after its line unanswered.
            line.end = Line::End::feed;
            break;
        }
        if (used > limit && beyond && !asked) {
            asked = true;
            limit = std::max(limit, beyond(QByteArrayView(bytes).first(used)));
        }
        // A first-feed line ends within the receive that reaches its limit, or never.
        if (framing == Framing::firstFeed ? used >= limit : used > limit) {
            bytes.clear();
            line.end = Line::End::tooLong;
            return line;
        }
    }
    bytes.truncate(used);
    if (line.end == Line::End::feed) bytes.chop(1);
    return line;
}

int writeAll(int fd, QByteArrayView data, std::chrono::milliseconds stall,
             const std::function<void(bool waiting)>& waits) {
    const char* at = data.data();
    size_t left = static_cast<size_t>(data.size());
    bool waiting = false;
    const auto waited = [&](bool now) {
        if (now != waiting && waits) waits(now);
        waiting = now;
    };
    while (left > 0) {
        const ssize_t n = ::send(fd, at, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            waited(true);
            pollfd room{fd, POLLOUT, 0};
            const int ready = ::poll(&room, 1, static_cast<int>(std::min<qint64>(stall.count(), INT_MAX)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return errno;
            if (ready == 0) return ETIMEDOUT;
            continue;
        }
        if (n < 0) return errno;
        if (n == 0) return EPIPE;
        waited(false);
        at += n;
        left -= static_cast<size_t>(n);
    }
    waited(false);
    return 0;
}

QString Listener::failure(const QString& path, const QString& fresh) const {
    switch (failed) {
    case Step::address:
        return tooLong(address(path) ? fresh : path);
    case Step::socket:
        return QStringLiteral("socket: ") + systemText(error);
    case Step::listen:
        return QStringLiteral("listen: ") + systemText(error);
    default:
        return QStringLiteral("bind ") + path + QStringLiteral(": ") + systemText(error);
    }
}

Listener listen(const QString& path, const QString& fresh, int backlog) {
    Listener result;
    const std::optional<sockaddr_un> final = address(path);
    const std::optional<sockaddr_un> bound = address(fresh);
    if (!final || !bound) {
        result.error = ENAMETOOLONG;
        return result;
    }
    const QByteArray freshName = QFile::encodeName(fresh);
    (void)::unlink(freshName.constData());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto failed = [&](Listener::Step step, bool bound) {
        result.failed = step;
        result.error = errno;
        if (bound) (void)::unlink(freshName.constData());
        return std::move(result);
    };
    if (!fd) return failed(Listener::Step::socket, false);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&*bound), sizeof(sockaddr_un)) != 0)
        return failed(Listener::Step::bind, false);
    if (::chmod(freshName.constData(), 0600) != 0) return failed(Listener::Step::chmod, true);
    if (::listen(fd.get(), backlog) != 0) return failed(Listener::Step::listen, true);
    if (::rename(freshName.constData(), QFile::encodeName(path).constData()) != 0)
        return failed(Listener::Step::rename, true);
    result.fd = std::move(fd);
    return result;
}

int seats(int cap) {
    rlimit limit{};
    if (cap < 1 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return cap;
    return static_cast<int>(std::clamp<rlim_t>(limit.rlim_cur / 4, 1, static_cast<rlim_t>(cap)));
}

struct AcceptLoop::Seat::Entry {
    // `stalled`: answering, but waiting for the peer to take the reply.
    enum class Phase { waiting, kept, working, stalled };

    Fd connection;
    Clock::time_point accepted;
    Phase phase = Phase::waiting;
    // Since when it waits for its request, and until when it may.
    Clock::time_point waitingSince;
    std::optional<Clock::time_point> deadline;
    // Shut down by the loop; its thread has not given the seat back yet.
    bool ended = false;
};

// Shared with the connections' threads, which give their seats back after the loop has gone.
struct AcceptLoop::Seat::State {
    State(Fd l, Options o, Serve s)
        : listener(std::move(l))
        , options(std::move(o))
        , serve(std::move(s))
        , wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // Closed by the accept thread as it leaves, under `lock`.
    Fd listener;
    const Options options;
    const Serve serve;
    // Written to wake the accept thread: a seat given back, an earlier deadline, stop().
    const Fd wake;
    std::mutex lock;
    std::list<Entry> entries;
    // Entries shut down whose threads have not given their seats back yet.
    int ending = 0;
    // When the accept thread wakes next on its own; none while it waits without end.
    std::optional<Clock::time_point> nextWake;
    bool stopping = false;
    // The name the accept thread was made with, for the connections' threads.
    std::array<char, 16> makerName{};

    void run(const std::shared_ptr<State>& self) {
        if (!options.threadName.empty()) {
            (void)::prctl(PR_GET_NAME, makerName.data());
            const std::string name = options.threadName.substr(0, 15);
            (void)::prctl(PR_SET_NAME, name.c_str());
        }
        accept(self);
        const std::lock_guard guard(lock);
        listener.reset();
    }
    void accept(const std::shared_ptr<State>& self);
    // Under `lock`: shuts `entry` down for its thread to see.
    void end(Entry& entry) {
        if (entry.ended) return;
        ::shutdown(entry.connection.get(), SHUT_RDWR);
        entry.ended = true;
        ++ending;
    }
    // Under `lock`: the deadlines that have passed end their connections; the earliest still to come.
    std::optional<Clock::time_point> endOverdue(Clock::time_point now) {
        std::optional<Clock::time_point> earliest;
        for (Entry& entry : entries) {
            if (entry.ended || entry.phase == Entry::Phase::working || !entry.deadline) continue;
            if (*entry.deadline <= now)
                end(entry);
            else if (!earliest || *entry.deadline < *earliest)
                earliest = entry.deadline;
        }
        return earliest;
    }
    // Under `lock`: the connection that has waited longest for its request or for its peer to take its
    // reply, past the least wait and, waiting for a request, with nothing unread (bytes there are
    // being read as a request); none, with when to look again in `again`, when no connection may
    // make room now.
    Entry* longestWaiting(Clock::time_point now, std::optional<Clock::time_point>& again) {
        std::vector<Entry*> waiting;
        for (Entry& entry : entries)
            if (!entry.ended &&
                (entry.phase == Entry::Phase::waiting || entry.phase == Entry::Phase::stalled))
                waiting.push_back(&entry);
        std::sort(waiting.begin(), waiting.end(),
                  [](const Entry* a, const Entry* b) { return a->waitingSince < b->waitingSince; });
        for (Entry* entry : waiting) {
            if (entry->waitingSince + kLeastWait > now) {
                again = entry->waitingSince + kLeastWait;
                return nullptr;
            }
            int unread = 0;
            if (entry->phase == Entry::Phase::stalled ||
                ::ioctl(entry->connection.get(), FIONREAD, &unread) != 0 || unread == 0)
                return entry;
            again = now + kUnreadPause;
        }
        return nullptr;
    }
    void wakeUp() const { (void)::eventfd_write(wake.get(), 1); }
    // Under `lock`: wakes the accept thread when `deadline` comes before it would wake anyway.
    void deadlineSet(Clock::time_point deadline) {
        if (!nextWake || deadline < *nextWake) wakeUp();
    }
    void release(std::list<Entry>::iterator entry) {
        {
            const std::lock_guard guard(lock);
            if (entry->ended) --ending;
            entries.erase(entry);
        }
        wakeUp();
    }
};

AcceptLoop::Seat::Seat(std::shared_ptr<State> state, std::list<Entry>::iterator entry)
    : m_state(std::move(state))
    , m_entry(entry) {}

int AcceptLoop::Seat::fd() const {
    return m_entry->connection.get();
}

std::chrono::steady_clock::time_point AcceptLoop::Seat::accepted() const {
    return m_entry->accepted;
}

void AcceptLoop::Seat::awaitRequest(std::chrono::steady_clock::time_point deadline) {
    const std::lock_guard guard(m_state->lock);
    // The wait for the first request began at the accept.
    if (m_entry->phase != Entry::Phase::waiting) m_entry->waitingSince = Clock::now();
    m_entry->phase = Entry::Phase::waiting;
    m_entry->deadline = deadline;
    m_state->deadlineSet(deadline);
}

void AcceptLoop::Seat::keep(std::chrono::steady_clock::time_point deadline) {
    const std::lock_guard guard(m_state->lock);
    if (m_entry->phase == Entry::Phase::working) return;
    m_entry->phase = Entry::Phase::kept;
    m_entry->deadline = deadline;
    m_state->deadlineSet(deadline);
}

bool AcceptLoop::Seat::working() {
    const std::lock_guard guard(m_state->lock);
    if (m_entry->ended) return false;
    m_entry->phase = Entry::Phase::working;
    m_entry->deadline.reset();
    return true;
}

bool AcceptLoop::Seat::reply(QByteArrayView data) {
    const auto waits = [this](bool waiting) {
        const std::lock_guard guard(m_state->lock);
        if (m_entry->ended) return;
        m_entry->phase = waiting ? Entry::Phase::stalled : Entry::Phase::working;
        if (!waiting) return;
        m_entry->waitingSince = Clock::now();
        // A full house may make room with this seat once it has waited a while.
        if (static_cast<int>(m_state->entries.size()) >= UnixSocket::seats(m_state->options.maxConnections))
            m_state->deadlineSet(m_entry->waitingSince + kLeastWait);
    };
    return writeAll(m_entry->connection.get(), data, m_state->options.replyStall, waits) == 0;
}

void AcceptLoop::Seat::State::accept(const std::shared_ptr<State>& self) {
    std::chrono::milliseconds backoff = kFirstBackoff;
    std::optional<Clock::time_point> pause;
    for (;;) {
        bool listen = false;
        {
            const std::lock_guard guard(lock);
            if (stopping) return;
            const auto now = Clock::now();
            if (pause && *pause <= now) pause.reset();
            std::optional<Clock::time_point> wakes[3] = {endOverdue(now), pause, std::nullopt};
            // A full house listens only when a waiting connection can make room, and only once the
            // last one ended has gone: a new connection takes one seat.
            const bool free = static_cast<int>(entries.size()) < UnixSocket::seats(options.maxConnections);
            listen = !pause && (free || (ending == 0 && longestWaiting(now, wakes[2]) != nullptr));
            nextWake.reset();
            for (const std::optional<Clock::time_point>& at : wakes)
                if (at && (!nextWake || *at < *nextWake)) nextWake = at;
        }
        pollfd wanted[2] = {{wake.get(), POLLIN, 0}, {listen ? listener.get() : -1, POLLIN, 0}};
        if (::poll(wanted, 2, pollWait(nextWake)) < 0) {
            // Out of memory for the wait, say: as with a failing accept.
            if (errno != EINTR) pause = Clock::now() + kLongestBackoff;
            continue;
        }
        if (wanted[0].revents & POLLIN) {
            eventfd_t drained = 0;
            (void)::eventfd_read(wake.get(), &drained);
        }
        if (!listen || !(wanted[1].revents & (POLLIN | POLLERR | POLLHUP))) continue;
        {
            const std::lock_guard guard(lock);
            if (stopping) return;
            if (static_cast<int>(entries.size()) >= UnixSocket::seats(options.maxConnections)) {
                // Room for the one waiting in the queue: its seat comes back when its thread has gone.
                std::optional<Clock::time_point> again;
                if (Entry* oldest = longestWaiting(Clock::now(), again)) end(*oldest);
                continue;
            }
        }
        const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) continue;
            if (options.onAcceptError) options.onAcceptError(error);
            if (error == EBADF || error == EINVAL) return;
            if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
            // Out of descriptors or memory, or a transient network error: wait, then try again.
            pause = Clock::now() + backoff;
            backoff = std::min(backoff * 2, kLongestBackoff);
            continue;
        }
        backoff = kFirstBackoff;
        const auto accepted = Clock::now();
        Fd connection(fd);
        if (const std::optional<uid_t> stranger = foreignPeer(fd)) {
            if (options.onForeignPeer) options.onForeignPeer(*stranger);
            continue;
        }
        const timeval timeout = toTimeval(options.ioTimeout);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        std::list<Entry>::iterator entry;
        {
            const std::lock_guard guard(lock);
            entry = entries.emplace(entries.end());
            entry->connection = std::move(connection);
            entry->accepted = accepted;
            entry->waitingSince = accepted;
        }
        try {
            std::thread([self, entry] {
                if (!self->options.threadName.empty()) (void)::prctl(PR_SET_NAME, self->makerName.data());
                Seat seat(self, entry);
                self->serve(seat);
                self->release(entry);
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the connection closes unanswered.
            release(entry);
        }
    }
}

AcceptLoop::AcceptLoop(Fd listener, Options options, Serve serve)
    : m_state(std::make_shared<Seat::State>(std::move(listener), std::move(options), std::move(serve))) {
    // Woken by poll(), an accept never waits for a connection that left the queue meanwhile.
    if (m_state->listener)
        ::fcntl(m_state->listener.get(), F_SETFL, ::fcntl(m_state->listener.get(), F_GETFL) | O_NONBLOCK);
    m_thread = std::thread([state = m_state] { state->run(state); });
}

AcceptLoop::~AcceptLoop() {
    stop();
    if (m_thread.joinable()) m_thread.join();
}

void AcceptLoop::stop() {
    {
        const std::lock_guard guard(m_state->lock);
        m_state->stopping = true;
        // Wakes a poll under way even without the wake-up counter.
        if (m_state->listener) ::shutdown(m_state->listener.get(), SHUT_RDWR);
    }
    m_state->wakeUp();
}

} // namespace UnixSocket
