#include "Http.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <QCoro/QCoroNetworkReply>

#include <memory>

namespace Http {

namespace {

// The shared session; owned by the application object so it goes before the event loop does.
QNetworkAccessManager& session() {
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) manager = new QNetworkAccessManager(QCoreApplication::instance());
    return *manager;
}

struct LaterDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

} // namespace

QCoro::Task<Response> send(Request request) {
    QNetworkRequest req(request.url);
    req.setTransferTimeout(static_cast<int>(request.timeout.count()));
    // Tokens travel in headers: a redirect may not carry them to another host.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    for (const auto& [name, value] : request.headers)
        req.setRawHeader(name, value);

    QNetworkAccessManager& nam = session();
    std::unique_ptr<QNetworkReply, LaterDeleter> reply(
        request.method == "GET" && request.body.isEmpty()
            ? nam.get(req)
            : nam.sendCustomRequest(req, request.method, request.body));
    co_await reply.get();

    Response response;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A status line followed by a body cut short (closed, timed out) is no answer either. The error
    // codes in the content and server ranges only restate an HTTP status, and a redirect that is not
    // followed is answer enough.
    const QNetworkReply::NetworkError failure = reply->error();
    const bool redirectRefused =
        failure == QNetworkReply::InsecureRedirectError || failure == QNetworkReply::TooManyRedirectsError;
    const bool transportFailed =
        failure != QNetworkReply::NoError && !redirectRefused &&
        (failure < QNetworkReply::ContentAccessDenied ||
         (failure > QNetworkReply::UnknownContentError && failure < QNetworkReply::InternalServerError));
    if (!status.isValid() || transportFailed) {
        response.error = reply->errorString();
        co_return response;
    }
    response.status = status.toInt();
    for (const auto& pair : reply->rawHeaderPairs())
        response.headers.append({pair.first, pair.second});
    response.body = reply->readAll();
    co_return response;
}

QCoro::Task<Response> get(QUrl url, Headers headers) {
    // Arguments of a co_await are named first: GCC 12 miscompiles braced temporaries there (it destroys
    // objects it never built).
    Request request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    co_return co_await send(std::move(request));
}

} // namespace Http
