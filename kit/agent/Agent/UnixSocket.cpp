/*
 * Carries one request and its one-line reply over a stream Unix socket, turning errno values into
 * LMFilesError. A round trip connects, sends all the data and reads the line, stopping at the
 * first step that fails. The time-out is set on the socket before connecting and bounds each
 * single wait; the sending side reads it back from the descriptor instead of taking it as a
 * parameter. A separate helper parses the rest of a JSON object whose beginning the caller has
 * already dealt with.
 */
#include "kit/agent/UnixSocket.h"

#include "platform/Fd.h"
#include "platform/UnixSocket.h"

#include <QJsonDocument>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <sys/socket.h>

namespace {

QString systemText(const char* what, int error) {
    return QLatin1String(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// Whole seconds and microseconds; the shortest wait is one microsecond, since zero would mean none.
timeval waitOf(double seconds) {
    // A zero timeval means no time-out to the socket options, which is just what positive infinity
    // asks for.
    if (std::isinf(seconds) && seconds > 0) return {0, 0};
    // NaN, negative infinity, zero and negative values all end up as the shortest wait, never as
    // an endless one.
    const double wait = std::isfinite(seconds) ? std::max(seconds, 1e-6) : 1e-6;
    const double whole = std::floor(wait);
    // 2.5 becomes 2 s and 500000 µs. The cap keeps a huge value within a 64-bit time_t, since
    // converting an out-of-range double is undefined.
    timeval tv{static_cast<time_t>(std::min(whole, 1e15)), static_cast<suseconds_t>((wait - whole) * 1e6)};
    // Truncation can leave no microseconds at all, and that zero would switch the time-out off.
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
    return tv;
}

} // namespace

namespace LMUnixSocket {

LMFilesResult<sockaddr_un> address(const QString& path) {
    const std::optional<sockaddr_un> address = UnixSocket::address(path);
    if (!address) return LMFilesError::io(UnixSocket::tooLong(path));
    return *address;
}

LMFilesStatus writeAll(int fd, const QByteArray& data) {
    // The socket's own send time-out bounds each wait for the peer.
    timeval wait{};
    socklen_t size = sizeof wait;
    // Stays at the maximum when the socket has no send time-out or it cannot be read.
    std::chrono::milliseconds stall = std::chrono::milliseconds::max();
    if (::getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, &size) == 0 && (wait.tv_sec > 0 || wait.tv_usec > 0))
        stall = std::chrono::milliseconds(qint64(wait.tv_sec) * 1000 + (wait.tv_usec + 999) / 1000);
    const int error = UnixSocket::writeAll(fd, data, stall);
    if (error == 0) return LMFilesDone{};
    // Said as a send that timed out says it.
    const int said = error == ETIMEDOUT ? EAGAIN : error;
    return LMFilesError::io(systemText("send", said), said);
}

// Returns after one successful recv, so the count may be less than `size`; 0 means the peer has
// closed its side. A call interrupted by a signal is repeated, and its time-out starts afresh.
LMFilesResult<qsizetype> receive(int fd, char* into, qsizetype size) {
    for (;;) {
        const ssize_t n = ::recv(fd, into, size_t(size), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure(errno);
        return qsizetype(n);
    }
}

// An expired SO_RCVTIMEO shows up as EAGAIN or EWOULDBLOCK, so these two are told as a late agent
// and the others with the system's text.
LMFilesError failure(int error) {
    if (error == EAGAIN || error == EWOULDBLOCK)
        return LMFilesError::io(QStringLiteral("агент не ответил вовремя"), error);
    return LMFilesError::io(systemText("recv", error), error);
}

LMFilesResult<QByteArray> readLine(int fd, qsizetype limit,
                                   const std::function<qsizetype(QByteArrayView arrived)>& beyond) {
    UnixSocket::Line line = UnixSocket::readLine(fd, limit, UnixSocket::Framing::lastFeed, beyond);
    if (line.end == UnixSocket::Line::End::failed) return failure(line.error);
    if (line.end == UnixSocket::Line::End::tooLong)
        return LMFilesError::io(QStringLiteral("ответ агента слишком большой"));
    // Reached only when reading neither failed nor passed the limit, so no bytes here means the
    // agent closed before answering.
    if (line.bytes.isEmpty()) return LMFilesError::agent(QStringLiteral("агент закрыл связь без ответа"));
    return std::move(line.bytes);
}

LMFilesResult<Fd> open(const QString& path, double timeout) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return LMFilesError::io(systemText("socket", errno), errno);
    // Set before connect, because on Linux the send time-out also bounds a connect that has to
    // wait.
    const timeval wait = waitOf(timeout);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    const LMFilesResult<sockaddr_un> to = address(path);
    if (!to) return to.error();
    // Nothing there, nobody listening, refused: to the caller an agent that does not listen is missing.
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*to), sizeof(sockaddr_un)) != 0)
        return LMFilesError::needsAgent();
    return fd;
}

// `timeout` limits each wait, not the whole exchange, so a reply arriving in slow pieces can take
// longer in total.
LMFilesResult<QByteArray> roundTrip(const QString& path, const QByteArray& data, double timeout) {
    const LMFilesResult<Fd> fd = open(path, timeout);
    if (!fd) return fd.error();
    if (const LMFilesStatus sent = writeAll(fd->get(), data); !sent) return sent.error();
    return readLine(fd->get(), lineLimit);
}

} // namespace LMUnixSocket

// Puts back an opening brace so that the remainder parses as an object of its own: `,"a":1}`
// becomes `{"a":1}`, and a lone `}` becomes `{}`, an object with no members.
std::optional<QJsonObject> LMUnixSocket::membersAfter(QByteArrayView rest) {
    // Skips JSON's four blank characters and may return rest.size(), so each use checks the bound
    // before indexing.
    const auto blanksFrom = [rest](qsizetype at) {
        while (at < rest.size() &&
               (rest[at] == ' ' || rest[at] == '\t' || rest[at] == '\r' || rest[at] == '\n'))
            ++at;
        return at;
    };
    const qsizetype at = blanksFrom(0);
    QJsonDocument members;
    if (at < rest.size() && rest[at] == ',') {
        // A comma before the closing brace is no JSON, though "{}" after it would read.
        const qsizetype next = blanksFrom(at + 1);
        if (next < rest.size() && rest[next] == '}') return std::nullopt;
        members = QJsonDocument::fromJson("{" + rest.sliced(at + 1).toByteArray());
    } else if (at < rest.size() && rest[at] == '}')
        members = QJsonDocument::fromJson("{" + rest.sliced(at).toByteArray());
    // A remainder starting with neither a comma nor a brace leaves the document null, and broken
    // JSON does the same, so both end here.
    if (!members.isObject()) return std::nullopt;
    return members.object();
}
