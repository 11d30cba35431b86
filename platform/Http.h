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
// it with the same rules: a 60 s time-out without data, no retry, the default cache policy.
namespace Http {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

inline constexpr int timeoutMs = 60'000;

struct Request {
    QByteArray method = QByteArrayLiteral("GET");
    QUrl url;
    Headers headers;
    QByteArray body;
    // How long the request may go without data; tests of the callers shorten it.
    std::chrono::milliseconds timeout{timeoutMs};
};

struct Response {
    // Set when no complete HTTP answer came (refused, time-out, TLS failure, a body cut short); the
    // fields below are then empty. An answer with an error status is not a transport error.
    std::optional<QString> error;
    int status = 0;
    Headers headers;
    QByteArray body;
};

QCoro::Task<Response> send(Request request);
QCoro::Task<Response> get(QUrl url, Headers headers = {});

} // namespace Http
