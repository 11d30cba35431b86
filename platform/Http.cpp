#include "platform/Http.h"

#include <QCoreApplication>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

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

// What has arrived of one answer, and why it was cut off. Shared with the reply's handlers, which
// may still run after the request's own frame is gone.
struct Intake {
    enum class Cut { none, deadline, size };
    QByteArray body;
    Cut cut = Cut::none;
};

// Watches the reply: the body is taken as it arrives so that its size is known at every step, and
// the request ends at the deadline. Aborting is queued: the reply then finishes from an event of
// its own, never inside the timer's or its own signal.
void watch(QNetworkReply* reply, const std::shared_ptr<Intake>& intake, std::chrono::milliseconds deadline,
           qint64 maxBody) {
    const auto cutOff = [reply, intake](Intake::Cut why) {
        if (intake->cut != Intake::Cut::none) return;
        intake->cut = why;
        intake->body.clear();
        QMetaObject::invokeMethod(
            reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBody, cutOff] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxBody) cutOff(Intake::Cut::size);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, intake, maxBody, cutOff] {
        const QByteArray chunk = reply->readAll();
        if (intake->cut != Intake::Cut::none) return;
        if (intake->body.size() + chunk.size() > maxBody) {
            cutOff(Intake::Cut::size);
            return;
        }
        intake->body += chunk;
    });
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [cutOff] { cutOff(Intake::Cut::deadline); });
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    timer->start(deadline);
}

QString seconds(std::chrono::milliseconds time) {
    return QString::number(static_cast<double>(time.count()) / 1000.0);
}

} // namespace

QCoro::Task<Response> send(Request request) {
    QNetworkRequest req(request.url);
    // Tokens travel in headers: a redirect may not carry them to another host.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    for (const auto& [name, value] : request.headers)
        req.setRawHeader(name, value);

    QNetworkAccessManager& nam = session();
    std::unique_ptr<QNetworkReply, LaterDeleter> reply(
        request.method == "GET" && request.body.isEmpty()
            ? nam.get(req)
            : nam.sendCustomRequest(req, request.method, request.body));
    const auto intake = std::make_shared<Intake>();
    watch(reply.get(), intake, request.timeout, request.maxBody);
    co_await reply.get();

    Response response;
    // An aborted reply is closed and has nothing left to read.
    const QByteArray rest = reply->isOpen() ? reply->readAll() : QByteArray();
    if (intake->cut == Intake::Cut::none && intake->body.size() + rest.size() > request.maxBody)
        intake->cut = Intake::Cut::size;
    switch (intake->cut) {
    case Intake::Cut::deadline:
        response.error = QStringLiteral("No complete answer within %1 s").arg(seconds(request.timeout));
        co_return response;
    case Intake::Cut::size:
        response.error =
            QStringLiteral("The answer is larger than %1")
                .arg(QLocale::c().formattedDataSize(request.maxBody, 1, QLocale::DataSizeIecFormat));
        co_return response;
    case Intake::Cut::none:
        break;
    }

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
    response.body = intake->body + rest;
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

QUrl Service::address(const QString& path) const {
    QString text = base.toString(QUrl::FullyEncoded);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return QUrl(text + path, QUrl::StrictMode);
}

} // namespace Http
