#pragma once

#include "kit/agent/Files.h"
#include "platform/Fd.h"
#include "platform/Json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

#include <sys/un.h>

// The socket steps the agent's client and server share.
namespace LMUnixSocket {

inline constexpr qsizetype lineLimit = 536'870'912;
// The lines' JSON: compact, and "/" as it is, so that a read's Base64 keeps the reader on its fast path.
inline constexpr Json::Format wire{false, false};

// "путь сокета длиннее 103 байт: " + path beyond 103 bytes.
LMFilesResult<sockaddr_un> address(const QString& path);
// Every byte, retried when interrupted; each wait for the peer bounded by the socket's send time-out.
LMFilesStatus writeAll(int fd, const QByteArray& data);
// One line without its line feed, read 64 KiB at a time; a line ends with a read whose last byte is
// a line feed, or with the end of the stream. When the line passes `limit` without its end, `beyond`
// (once, with what has arrived) may give a larger limit for the rest: the server reads a peer's
// first line only so far until the line has shown its key.
LMFilesResult<QByteArray> readLine(int fd, qsizetype limit,
                                   const std::function<qsizetype(QByteArrayView arrived)>& beyond = {});
// One connection: `data` written, one reply line read; `timeout` bounds each wait. A socket that
// does not connect is `needsAgent`.
LMFilesResult<QByteArray> roundTrip(const QString& path, const QByteArray& data, double timeout);
// The connection of `roundTrip`, with `timeout` set on it, before anything is written.
LMFilesResult<Fd> open(const QString& path, double timeout);
// One receive of at most `size` bytes into `into`: what came (0 at the end of the stream), or the
// failure as `readLine` says it.
LMFilesResult<qsizetype> receive(int fd, char* into, qsizetype size);
// A receive's failure as `readLine` says it: "агент не ответил вовремя" for a time-out.
LMFilesError failure(int error);

// The members of a line's object that follow a string value read where it lies: `rest` starts right
// after the string's closing quote. None when what follows is no ", …}" or "}".
std::optional<QJsonObject> membersAfter(QByteArrayView rest);

} // namespace LMUnixSocket
