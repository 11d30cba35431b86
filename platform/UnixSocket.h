#pragma once

#include "platform/Fd.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <sys/un.h>

// Unix-domain stream sockets of this user's programs: the address, a listener that never shows a
// half-made socket under its name, and an accept loop that serves each connection on a thread of its
// own, at most so many at once.
namespace UnixSocket {

// The path field of the platforms the suite's protocols were made on holds 104 bytes, the last for
// the zero.
inline constexpr qsizetype mostPathBytes = 103;

// The address of `path`; none for more than 103 bytes or a NUL, so the terminating zero always fits.
std::optional<sockaddr_un> address(const QString& path);

// A listening socket, or the step that failed and its errno.
struct Listener {
    enum class Step { address, socket, bind, chmod, listen, rename };
    Fd fd;
    Step failed = Step::address;
    int error = 0;
};

// Listens on `path` with mode 0600: bound under `fresh` (a name beside it, of the same length so the
// same paths fit), given its mode and listening before it is renamed over whatever `path` holds. A
// client never meets the socket under its name with another mode, nor before it listens, and no
// process-wide umask changes under the program's other threads. `fresh` is gone again on failure.
Listener listen(const QString& path, const QString& fresh, int backlog);

// How many of `cap` connections may be served at once under the process's descriptor limit: a
// quarter of it at most, so that the rest of the program always finds descriptors.
int seats(int cap);

// Accepts on a listening socket on a thread of its own and serves each connection on a new thread.
// At the cap the next connection waits in the listen queue; a failing accept (out of descriptors,
// say) is retried after a growing pause.
class AcceptLoop {
public:
    struct Options {
        // Connections served at once; never more than seats() allows.
        int maxConnections = 128;
        // The receive and send time-out of every connection: an idle or stalled peer is dropped
        // instead of holding its thread.
        std::chrono::milliseconds ioTimeout{10'000};
        // On the accept thread, before a seat is taken: false closes the connection unserved.
        std::function<bool(int connection)> admit;
        // Hears the error of every failed accept, on the accept thread.
        std::function<void(int error)> onAcceptError;
    };
    using Serve = std::function<void(Fd connection, std::chrono::steady_clock::time_point accepted)>;

    // Starts accepting on `listener`.
    AcceptLoop(Fd listener, Options options, Serve serve);
    // Stops and waits for the accept thread; connections under way finish on their own threads.
    ~AcceptLoop();
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;

    // Ends accepting; the accept thread leaves at once.
    void stop();

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

} // namespace UnixSocket
