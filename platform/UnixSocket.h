#pragma once

#include "platform/Fd.h"

#include <QString>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <sys/un.h>

// Unix-domain stream sockets of this user's programs: the address, a listener that never shows a
// half-made socket under its name, and an accept loop that serves each connection on a thread of its
// own, at most so many at once. The servers on them share one policy: the peer rule, the line reader,
// the reply writer with its deadline and the texts of a listener that fails.
namespace UnixSocket {

// The path field of the platforms the suite's protocols were made on holds 104 bytes, the last for
// the zero.
inline constexpr qsizetype mostPathBytes = 103;

// The address of `path`; none for more than 103 bytes or a NUL, so the terminating zero always fits.
std::optional<sockaddr_un> address(const QString& path);
// Why `path` has no address: "путь сокета длиннее 103 байт: " + path.
QString tooLong(const QString& path);

// The peer rule: a connection's peer runs as the account whose real and effective user this process
// is. None when it does; else the peer's user id, 0 when the kernel cannot tell it.
std::optional<uid_t> foreignPeer(int connection);

// One line from a connection, read 64 KiB at a time into one growing buffer.
struct Line {
    enum class End {
        // The line feed came (it is not in `bytes`).
        feed,
        // The stream ended first; `bytes` holds what came.
        closed,
        // Past the limit without its end.
        tooLong,
        // The receive failed: `error` says why (EAGAIN for a receive time-out).
        failed,
    };
    QByteArray bytes;
    End end = End::failed;
    int error = 0;
};
enum class Framing {
    // A line ends with a receive whose last byte is a line feed: a second line sent unanswered merges
    // with the first.
    lastFeed,
    // A line ends at its first line feed; what follows it is not looked at.
    firstFeed,
};
// A `lastFeed` line is read 64 KiB at a time and may hold `limit` bytes; a `firstFeed` line is read
// 4 KiB at a time and must end within the receive that reaches `limit`. When the line passes `limit`
// without its end, `beyond` (once, with what has arrived) may give a larger limit for the rest: a
// server reads a peer's first line only so far until the line has shown its key.
Line readLine(int fd, qsizetype limit, Framing framing,
              const std::function<qsizetype(QByteArrayView arrived)>& beyond = {});

// Every byte of `data`, again after partial and interrupted sends; none of them waits more than `stall`
// for the peer to take something. 0, or the errno of the failure: ETIMEDOUT for a peer that took
// nothing for `stall`, EPIPE for one that has gone. `waits` hears true when a send has to wait for
// the peer, false when it goes on.
int writeAll(int fd, QByteArrayView data, std::chrono::milliseconds stall,
             const std::function<void(bool waiting)>& waits = {});

// A listening socket, or the step that failed and its errno.
struct Listener {
    enum class Step { address, socket, bind, chmod, listen, rename };
    Fd fd;
    Step failed = Step::address;
    int error = 0;

    // The servers' one text for the failure, listening on `path`: "socket: ", "bind <path>: " (also
    // for the steps after it) or "listen: " and the system's text, or tooLong() of the path too long.
    QString failure(const QString& path, const QString& fresh) const;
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
// A peer of another account is closed unserved. A connection waiting for a request holds its seat
// only until the request's deadline, and while every seat is taken and another connection waits in
// the listen queue, the one that has waited longest for its request, or for its peer to take its
// reply, is ended to make room; a connection whose request is in hand and whose reply goes out keeps
// its seat, and with every seat at work the next connection waits in the queue. A reply the peer takes
// nothing of for a few seconds ends its connection. A failing accept (out of descriptors, say) is
// retried after a growing pause.
class AcceptLoop {
public:
    struct Options {
        // Connections served at once; never more than seats() allows.
        int maxConnections = 128;
        // The time-out of every single receive.
        std::chrono::milliseconds ioTimeout{10'000};
        // How long a reply may wait for its peer to take any of it: a peer that never reads its
        // replies is dropped instead of holding its seat.
        std::chrono::milliseconds replyStall{5'000};
        // On the accept thread, before a seat is taken: hears the user id of a peer of another account
        // (0 when unknown), whose connection is then closed unserved.
        std::function<void(uid_t peer)> onForeignPeer;
        // Hears the error of every failed accept, on the accept thread.
        std::function<void(int error)> onAcceptError;
        // The accept thread's name, cut to the 15 bytes Linux keeps; none keeps its maker's. The
        // connections' threads go by the maker's name either way.
        std::string threadName;
    };

    // One connection on its seat, as the thread that serves it sees it. It begins waiting for its
    // first request, with no deadline until one is given.
    class Seat {
    public:
        int fd() const;
        std::chrono::steady_clock::time_point accepted() const;
        // From now (from the accept, for the first) the connection waits for a request, which must
        // have arrived whole by `deadline`; until then it may be ended for a newer connection, the
        // longest waiting first. Ended means its socket is shut down, so that a read under way
        // returns at its end.
        void awaitRequest(std::chrono::steady_clock::time_point deadline);
        // The peer has shown that it may stay (its key, say): the rest of its request may take until
        // `deadline`, and its seat is no longer taken back for another.
        void keep(std::chrono::steady_clock::time_point deadline);
        // The request is in hand: no deadline while it is answered. False when the loop ended the
        // wait first; the connection is then over.
        [[nodiscard]] bool working();
        // Writes part of a reply as writeAll() does, with the loop's stall; while it waits for the
        // peer, the seat may be taken back for another connection. False when the connection is over.
        [[nodiscard]] bool reply(QByteArrayView data);

    private:
        friend class AcceptLoop;
        struct Entry;
        struct State;
        Seat(std::shared_ptr<State> state, std::list<Entry>::iterator entry);
        std::shared_ptr<State> m_state;
        std::list<Entry>::iterator m_entry;
    };

    using Serve = std::function<void(Seat& seat)>;

    // Starts accepting on `listener`.
    AcceptLoop(Fd listener, Options options, Serve serve);
    // Stops and waits for the accept thread; connections under way finish on their own threads.
    ~AcceptLoop();
    AcceptLoop(const AcceptLoop&) = delete;
    AcceptLoop& operator=(const AcceptLoop&) = delete;

    // Ends accepting; the accept thread leaves at once.
    void stop();

private:
    std::shared_ptr<Seat::State> m_state;
    std::thread m_thread;
};

} // namespace UnixSocket
