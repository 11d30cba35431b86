#pragma once

#include "platform/Http.h"

#include <QString>

#include <functional>
#include <optional>

// The local AI gateway Tessalab: plain HTTP on the loopback address, its page carrying the access
// token and every other request carrying it in `x-token`.
namespace LMGateway {

inline constexpr int defaultPort = 4747;

inline constexpr auto pagePath = "/";
inline constexpr auto statusPath = "/api/queue?action=status";
inline constexpr auto streamPath = "/api/stream?topic=queue";
inline constexpr auto queuePath = "/api/queue";
inline constexpr auto pendingPath = "/api/pending?all=1";
inline constexpr auto decidePath = "/api/decide";
inline constexpr auto chiefPath = "/api/chief";

inline constexpr auto tokenHeader = "x-token";

inline constexpr int ok = 200;
// A refused token: drop it, read the page again and send once more.
inline constexpr int unauthorized = 401;
inline constexpr int forbidden = 403;
// The status request: the gateway runs in its main profile.
inline constexpr int mainProfile = 409;

// Only the first bytes of the page are searched for the token.
inline constexpr qint64 pageBytes = 200'000;
// The interface's answers grow with the queue: a status of hundreds of tasks passes the client's
// default limit, and a gateway that answers in full must not read as one that does not answer.
inline constexpr qint64 apiBytes = qint64(64) << 20;

// The gateway on `port`, with the given time for one request.
Http::Service service(int port, std::chrono::milliseconds timeout);

// A request to this account's own gateway on `port`: nothing goes out when another account listens
// there. Page reads keep only the first `pageBytes`; interface answers may hold up to `apiBytes`.
Http::Request request(int port, const QString& path, std::chrono::milliseconds timeout);

// Sends `request` and hands the answer to `done` on this thread, always later.
void send(Http::Request request, std::function<void(const Http::Response&)> done);

// The text of a page answer: UTF-8 with bad sequences replaced; a transport error has none.
QString pageText(const Http::Response& response);

// The first `count` user-perceived characters of `text`.
QString firstGraphemes(const QString& text, int count);

// The token in the gateway's page: the lower-case hexadecimal digits of its `tok` meta tag.
std::optional<QString> tokenFromPage(const QString& page);

} // namespace LMGateway
