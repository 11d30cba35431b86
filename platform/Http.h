#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>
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
    // At `maxBody` the answer ends with what came so far as its body instead of failing: for a page
    // that is only searched near its start.
    bool keepPrefix = false;
    // The request goes out only when the URL is http://127.0.0.1 and every listener on its port that
    // takes 127.0.0.1 is this account's; else it fails as if nobody answered, with nothing sent.
    bool ownLoopback = false;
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

// What a stream reports, in this order: the head once, each piece of the body as it arrives, the end
// once. All run on the calling thread.
struct StreamCalls {
    // Status and headers; false ends the stream (the end is still reported).
    std::function<bool(int status, const Headers& headers)> head;
    std::function<void(const QByteArray& chunk)> chunk;
    // Nothing when the server closed the body in order, else why it ended (no answer, time-out,
    // refused head, a connection cut).
    std::function<void(const std::optional<QString>& error)> end;
};

// One streamed request. Destroying it or calling cancel() ends the request, after which nothing is
// reported, also from inside one of its own calls.
class Stream {
public:
    virtual ~Stream() = default;
    virtual void cancel() = 0;
};

// The bytes held between the socket and the caller: a caller that is slow to take them slows the
// sender instead of filling memory. Large enough that a fast stream reaches the caller in batches
// rather than waking its thread for every few kilobytes.
inline constexpr qint64 streamBufferBytes = qint64(1) << 20;

// Sends `request` and reports its answer piece by piece. `request.timeout` bounds the whole stream,
// `idle` the wait for the head and between two pieces; `maxBody` is not applied. Nothing is reported
// before this returns.
[[nodiscard]] std::unique_ptr<Stream> stream(Request request, std::chrono::milliseconds idle,
                                             StreamCalls calls);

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
