#include "platform/UnixSocket.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace {

constexpr std::chrono::milliseconds kFirstBackoff{10};
constexpr std::chrono::milliseconds kLongestBackoff{1000};

timeval toTimeval(std::chrono::milliseconds duration) {
    const auto ms = duration.count();
    return {static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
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

// Shared with the connections' threads, which give their seats back after the loop has gone.
struct AcceptLoop::State {
    State(Fd l, Options o, Serve s)
        : listener(std::move(l))
        , options(std::move(o))
        , serve(std::move(s)) {}

    // Closed by the accept thread as it leaves, under `seats`, so stop() never meets a reused number.
    Fd listener;
    const Options options;
    const Serve serve;
    std::mutex seats;
    std::condition_variable slotFreed;
    int active = 0;
    bool stopping = false;

    void run(const std::shared_ptr<State>& self) {
        accept(self);
        const std::lock_guard guard(seats);
        listener.reset();
    }
    void accept(const std::shared_ptr<State>& self);
    void release() {
        {
            const std::lock_guard guard(seats);
            --active;
        }
        slotFreed.notify_all();
    }
};

void AcceptLoop::State::accept(const std::shared_ptr<State>& self) {
    std::chrono::milliseconds backoff = kFirstBackoff;
    for (;;) {
        {
            std::unique_lock lock(seats);
            slotFreed.wait(lock,
                           [this] { return stopping || active < UnixSocket::seats(options.maxConnections); });
            if (stopping) return;
        }
        const int fd = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (options.onAcceptError) options.onAcceptError(error);
            if (error == EBADF || error == EINVAL) return;
            if (error == EINTR || error == ECONNABORTED || error == EPROTO) continue;
            // Out of descriptors or memory, or a transient network error: wait, then try again.
            std::unique_lock lock(seats);
            if (slotFreed.wait_for(lock, backoff, [this] { return stopping; })) return;
            backoff = std::min(backoff * 2, kLongestBackoff);
            continue;
        }
        backoff = kFirstBackoff;
        const auto accepted = std::chrono::steady_clock::now();
        Fd connection(fd);
        if (options.admit && !options.admit(fd)) continue;
        const timeval timeout = toTimeval(options.ioTimeout);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        {
            const std::lock_guard guard(seats);
            ++active;
        }
        try {
            std::thread([self, connection = std::move(connection), accepted]() mutable {
                self->serve(std::move(connection), accepted);
                self->release();
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the connection closes unanswered.
            release();
        }
    }
}

AcceptLoop::AcceptLoop(Fd listener, Options options, Serve serve)
    : m_state(std::make_shared<State>(std::move(listener), std::move(options), std::move(serve))) {
    m_thread = std::thread([state = m_state] { state->run(state); });
}

AcceptLoop::~AcceptLoop() {
    stop();
    if (m_thread.joinable()) m_thread.join();
}

void AcceptLoop::stop() {
    {
        const std::lock_guard guard(m_state->seats);
        m_state->stopping = true;
        // Wakes an accept under way, which then fails with EINVAL.
        if (m_state->listener) ::shutdown(m_state->listener.get(), SHUT_RDWR);
    }
    m_state->slotFreed.notify_all();
}

} // namespace UnixSocket
