#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <utility>

// The one HTTP client of the application, on the main thread. Every outside web call goes through
// it with the same rules: an answer must be complete within a time counted from the start of the
// request and stay below a size, no retry, the default cache policy.
namespace Http {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

inline constexpr int timeoutMs = 60'000;
// Far above any answer the outside services give; an endless body ends here instead of in memory.
inline constexpr qint64 maxBodyBytes = qint64(4) << 20;

struct Request {
    QByteArray method = QByteArrayLiteral("GET");
    QUrl url;
    Headers headers;
    QByteArray body;
    // From the start of the request to the last byte of the answer: a server that keeps sending a
    // little now and then cannot hold the request longer. Tests of the callers shorten it.
    std::chrono::milliseconds timeout{timeoutMs};
    // The largest body (as it arrives after decompression) that the caller accepts.
    qint64 maxBody = maxBodyBytes;
};

struct Response {
    // Set when no complete HTTP answer came (refused, time-out, TLS failure, a body cut short or too
    // large); the fields below are then empty. An answer with an error status is not a transport error.
    std::optional<QString> error;
    int status = 0;
    Headers headers;
    QByteArray body;
};

[[nodiscard]] QCoro::Task<Response> send(Request request);
[[nodiscard]] QCoro::Task<Response> get(QUrl url, Headers headers = {});

// Where one outside web interface answers and how long one request to it may take. Every client of
// such an interface keeps one; tests point it at a loopback fake and shorten the time.
struct Service {
    QUrl base;
    std::chrono::milliseconds timeout{timeoutMs};

    // The base followed by `path` (which starts with "/"), read strictly; a base with a final slash
    // gives no double one.
    [[nodiscard]] QUrl address(const QString& path) const;
};

} // namespace Http
