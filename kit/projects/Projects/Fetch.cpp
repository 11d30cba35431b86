#include "kit/projects/Projects.h"

#include "kit/gateway/Gateway.h"
#include "platform/Http.h"

#include <QCoro/QCoroTask>
#include <QStringDecoder>
#include <QThread>

namespace {

constexpr qsizetype kPageLimit = 200000;

// One GET to the gateway on a worker thread of its own, which runs the request's event loop, so the
// call blocks any calling thread, the main one included. The request's own time-out bounds the wait.
std::optional<QByteArray> body(int port, const QString& path, Http::Headers headers, double timeout,
                               std::optional<qint64> prefix = std::nullopt) {
    Http::Request request;
    // Only a listener of this account's hears the token or gets asked.
    request.ownLoopback = true;
    request.maxBody = prefix.value_or(LMGateway::apiBytes);
    request.keepPrefix = prefix.has_value();
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path));
    request.headers = std::move(headers);
    request.timeout = std::chrono::milliseconds(static_cast<qint64>((std::max(timeout, 0.0) + 1) * 1000));
    std::optional<QByteArray> result;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        const Http::Response response = QCoro::waitFor(Http::send(request));
        if (!response.error && response.status == 200) result = response.body;
    }));
    worker->start();
    worker->wait();
    return result;
}

} // namespace

std::optional<QList<LMQueueItem>> LMProjectsScan::fetchQueue(int port, double timeout) {
    const std::optional<QByteArray> page = body(port, QStringLiteral("/"), {}, timeout, kPageLimit);
    if (!page) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const std::optional<QString> token = LMQueueLive::token(decoder.decode(*page));
    if (!token) return std::nullopt;
    const Http::Headers headers{{QByteArrayLiteral("x-token"), token->toUtf8()}};
    const std::optional<QByteArray> queue =
        body(port, QStringLiteral("/api/queue?action=status"), headers, timeout);
    if (!queue) return std::nullopt;
    const std::optional<LMQueueSnapshot> snapshot = LMQueueLive::parse(*queue);
    if (!snapshot) return std::nullopt;
    return snapshot->items;
}
