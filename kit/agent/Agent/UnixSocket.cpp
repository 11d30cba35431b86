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
    if (std::isinf(seconds) && seconds > 0) return {0, 0};
    const double wait = std::isfinite(seconds) ? std::max(seconds, 1e-6) : 1e-6;
    const double whole = std::floor(wait);
    timeval tv{static_cast<time_t>(std::min(whole, 1e15)), static_cast<suseconds_t>((wait - whole) * 1e6)};
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
    return tv;
}

} // namespace

namespace LMUnixSocket {

LMFilesResult<sockaddr_un> address(const QString& path) {
    const std::optional<sockaddr_un> address = UnixSocket::address(path);
    if (!address)
        return LMFilesError::io(
            QStringLiteral("путь сокета длиннее %1 байт: ").arg(UnixSocket::mostPathBytes) + path);
    return *address;
}

LMFilesStatus writeAll(int fd, const QByteArray& data) {
    const char* at = data.constData();
    size_t left = static_cast<size_t>(data.size());
    while (left > 0) {
        const ssize_t n = ::send(fd, at, left, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return LMFilesError::io(systemText("send", errno), errno);
        if (n == 0) return LMFilesError::io(QStringLiteral("send: связь оборвалась"));
        at += n;
        left -= static_cast<size_t>(n);
    }
    return LMFilesDone{};
}

LMFilesResult<qsizetype> receive(int fd, char* into, qsizetype size) {
    for (;;) {
        const ssize_t n = ::recv(fd, into, size_t(size), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return LMFilesError::io(QStringLiteral("агент не ответил вовремя"), errno);
        if (n < 0) return LMFilesError::io(systemText("recv", errno), errno);
        return qsizetype(n);
    }
}

LMFilesResult<QByteArray> readLine(int fd, qsizetype limit,
                                   const std::function<qsizetype(QByteArrayView arrived)>& beyond) {
    constexpr qsizetype chunk = 65'536;
    QByteArray line;
    qsizetype used = 0;
    bool asked = false;
    for (;;) {
        // Received in place: a large reply is one growing buffer, never copied piece by piece.
        if (line.size() < used + chunk)
            line.resize(std::max(used + chunk, std::min(line.size() * 2, limit + chunk)));
        const LMFilesResult<qsizetype> n = receive(fd, line.data() + used, chunk);
        if (!n) return n.error();
        if (*n == 0) break;
        used += *n;
        // Only the chunk's last byte is looked at: the peer sends nothing after its line unanswered.
        if (line.at(used - 1) == '\n') break;
        if (used > limit && beyond && !asked) {
            asked = true;
            limit = std::max(limit, beyond(QByteArrayView(line).first(used)));
        }
        if (used > limit) return LMFilesError::io(QStringLiteral("ответ агента слишком большой"));
    }
    line.truncate(used);
    if (line.endsWith('\n')) line.chop(1);
    if (line.isEmpty()) return LMFilesError::agent(QStringLiteral("агент закрыл связь без ответа"));
    return line;
}

LMFilesResult<Fd> open(const QString& path, double timeout) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return LMFilesError::io(systemText("socket", errno), errno);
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

LMFilesResult<QByteArray> roundTrip(const QString& path, const QByteArray& data, double timeout) {
    const LMFilesResult<Fd> fd = open(path, timeout);
    if (!fd) return fd.error();
    if (const LMFilesStatus sent = writeAll(fd->get(), data); !sent) return sent.error();
    return readLine(fd->get(), lineLimit);
}

} // namespace LMUnixSocket

std::optional<QJsonObject> LMUnixSocket::membersAfter(QByteArrayView rest) {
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
    if (!members.isObject()) return std::nullopt;
    return members.object();
}
