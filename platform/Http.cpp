#include "platform/Http.h"

#include "platform/Loopback.h"

#include <QCoreApplication>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <QCoro/QCoroNetworkReply>

#include <memory>

namespace Http {

namespace {

// One session per thread, made on the thread that sends: a manager serves only its own thread. The
// main thread's is owned by the application object so it goes before the event loop does; a worker
// thread's goes when that thread finishes.
QNetworkAccessManager& session() {
    thread_local QPointer<QNetworkAccessManager> manager;
    if (manager) return *manager;
    QCoreApplication* app = QCoreApplication::instance();
    if (app && app->thread() == QThread::currentThread()) {
        manager = new QNetworkAccessManager(app);
    } else {
        manager = new QNetworkAccessManager;
        QNetworkAccessManager* made = manager;
        QObject::connect(
            QThread::currentThread(), &QThread::finished, made, [made] { delete made; },
            Qt::DirectConnection);
    }
    return *manager;
}

struct LaterDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// What has arrived of one answer, and why it was cut off. Shared with the reply's handlers, which
// may still run after the request's own frame is gone.
struct Intake {
    enum class Cut { none, deadline, size, prefix };
    QByteArray body;
    Cut cut = Cut::none;
};

// Watches the reply: the body is taken as it arrives so that its size is known at every step, and
// the request ends at the deadline. Aborting is queued: the reply then finishes from an event of
// its own, never inside the timer's or its own signal.
void watch(QNetworkReply* reply, const std::shared_ptr<Intake>& intake, std::chrono::milliseconds deadline,
           qint64 maxBody, bool keepPrefix) {
    const auto cutOff = [reply, intake](Intake::Cut why) {
        if (intake->cut != Intake::Cut::none) return;
        intake->cut = why;
        intake->body.clear();
        QMetaObject::invokeMethod(
            reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBody, keepPrefix, cutOff] {
        if (keepPrefix) return;
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maxBody) cutOff(Intake::Cut::size);
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, intake, maxBody, keepPrefix, cutOff] {
        const QByteArray chunk = reply->readAll();
        if (intake->cut != Intake::Cut::none) return;
        if (keepPrefix && intake->body.size() + chunk.size() >= maxBody) {
            intake->body += chunk.left(maxBody - intake->body.size());
            intake->cut = Intake::Cut::prefix;
            QMetaObject::invokeMethod(
                reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
            return;
        }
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

// Why a request that must reach this account's own loopback server may not go out; nothing when it may.
std::optional<QString> loopbackRefusal(const Request& request) {
    if (!request.ownLoopback) return std::nullopt;
    const QUrl& url = request.url;
    const int port = url.port(80);
    if (url.scheme() != QLatin1String("http") || url.host() != QLatin1String("127.0.0.1") || port <= 0 ||
        port > 65535)
        return QStringLiteral("Not a loopback address: %1").arg(url.toDisplayString(QUrl::RemoveQuery));
    // Another account's server could read the token or forge the answers.
    if (!Loopback::ownListener(static_cast<quint16>(port)))
        return QStringLiteral("No server of this account listens on 127.0.0.1:%1").arg(port);
    return std::nullopt;
}

QNetworkReply* start(const Request& request) {
    QNetworkRequest req(request.url);
    // Tokens travel in headers: a redirect may not carry them to another host.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    for (const auto& [name, value] : request.headers)
        req.setRawHeader(name, value);
    QNetworkAccessManager& nam = session();
    return request.method == "GET" && request.body.isEmpty()
               ? nam.get(req)
               : nam.sendCustomRequest(req, request.method, request.body);
}

Headers headersOf(const QNetworkReply& reply) {
    Headers headers;
    for (const auto& pair : reply.rawHeaderPairs())
        headers.append({pair.first, pair.second});
    return headers;
}

// The state of one stream, shared by its handle and the reply's handlers; `live` turns off once for
// good at the end or at a cancel, and every handler looks at it first.
// The error codes in the content and server ranges only restate an HTTP status, and a redirect that
// is not followed is answer enough; the rest mean no complete answer came.
bool transportFailed(QNetworkReply::NetworkError failure) {
    const bool redirectRefused =
        failure == QNetworkReply::InsecureRedirectError || failure == QNetworkReply::TooManyRedirectsError;
    return failure != QNetworkReply::NoError && !redirectRefused &&
           (failure < QNetworkReply::ContentAccessDenied ||
            (failure > QNetworkReply::UnknownContentError && failure < QNetworkReply::InternalServerError));
}

struct StreamState : std::enable_shared_from_this<StreamState> {
    StreamCalls calls;
    QPointer<QNetworkReply> reply;
    // Owns the timers and is the context of every connection, so that dropping it ends them all.
    QPointer<QObject> context;
    bool live = true;
    bool headDone = false;
    std::optional<QString> cutReason;

    void begin(Request request, std::chrono::milliseconds idle);
    void head();
    void read();
    void finished();
    void cutOff(const QString& why);
    void close();
};

void StreamState::begin(Request request, std::chrono::milliseconds idleLimit) {
    context = new QObject();
    const std::weak_ptr<StreamState> weak = weak_from_this();
    if (const std::optional<QString> refusal = loopbackRefusal(request)) {
        // Reported later, like every other end.
        QTimer::singleShot(0, context, [weak, refusal] {
            if (const auto self = weak.lock(); self && self->live) {
                self->cutReason = refusal;
                self->finished();
            }
        });
        return;
    }
    reply = start(request);
    reply->setReadBufferSize(streamBufferBytes);
    auto* idle = new QTimer(context);
    idle->setSingleShot(true);
    auto* total = new QTimer(context);
    total->setSingleShot(true);
    const QString idleText = QStringLiteral("Nothing arrived within %1 s").arg(seconds(idleLimit));
    const QString totalText = QStringLiteral("The stream ran past %1 s").arg(seconds(request.timeout));
    QObject::connect(idle, &QTimer::timeout, context, [weak, idleText] {
        if (const auto self = weak.lock()) self->cutOff(idleText);
    });
    QObject::connect(total, &QTimer::timeout, context, [weak, totalText] {
        if (const auto self = weak.lock()) self->cutOff(totalText);
    });
    const auto touch = [idle, idleLimit] { idle->start(idleLimit); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, context, [weak, touch] {
        touch();
        if (const auto self = weak.lock()) self->head();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, context, [weak, touch] {
        touch();
        if (const auto self = weak.lock()) self->read();
    });
    QObject::connect(reply, &QNetworkReply::finished, context, [weak] {
        if (const auto self = weak.lock()) self->finished();
    });
    touch();
    total->start(request.timeout);
}

void StreamState::head() {
    if (!live || headDone || !reply) return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return;
    headDone = true;
    const auto self = shared_from_this();
    const bool go = calls.head ? calls.head(status.toInt(), headersOf(*reply)) : true;
    if (live && !go) cutOff(QStringLiteral("The answer's head was refused"));
}

void StreamState::read() {
    if (!live || !reply) return;
    if (!headDone) head();
    if (!live || cutReason || !reply) return;
    const QByteArray chunk = reply->readAll();
    if (chunk.isEmpty() || !calls.chunk) return;
    const auto self = shared_from_this();
    calls.chunk(chunk);
}

void StreamState::finished() {
    if (!live) return;
    std::optional<QString> error = cutReason;
    if (!error && reply) {
        read();
        if (!live) return;
        // An error status with its whole body is an answer, as for send().
        if (transportFailed(reply->error())) error = reply->errorString();
    }
    if (!error && !headDone) error = QStringLiteral("No answer");
    const auto end = std::move(calls.end);
    const auto self = shared_from_this();
    close();
    if (end) end(error);
}

void StreamState::cutOff(const QString& why) {
    if (!live || cutReason) return;
    cutReason = why;
    // Aborting is queued so that the reply finishes from an event of its own, never inside one of
    // its signals.
    if (reply) {
        QMetaObject::invokeMethod(
            reply,
            [r = reply] {
                if (r && r->isRunning()) r->abort();
            },
            Qt::QueuedConnection);
    }
}

void StreamState::close() {
    // The calls stay: one of them may be running now.
    live = false;
    if (context) context->deleteLater();
    context = nullptr;
    if (QNetworkReply* r = reply) {
        reply = nullptr;
        QObject::disconnect(r, nullptr, nullptr, nullptr);
        QMetaObject::invokeMethod(
            r,
            [r] {
                // A reply that has finished already must not be aborted again.
                if (r->isRunning()) r->abort();
                r->deleteLater();
            },
            Qt::QueuedConnection);
    }
}

class ReplyStream final : public Stream {
public:
    explicit ReplyStream(std::shared_ptr<StreamState> state)
        : m_state(std::move(state)) {}
    ~ReplyStream() override { cancel(); }
    void cancel() override {
        if (m_state) m_state->close();
    }

private:
    std::shared_ptr<StreamState> m_state;
};

} // namespace

std::unique_ptr<Stream> stream(Request request, std::chrono::milliseconds idle, StreamCalls calls) {
    auto state = std::make_shared<StreamState>();
    state->calls = std::move(calls);
    state->begin(std::move(request), idle);
    return std::make_unique<ReplyStream>(std::move(state));
}

QCoro::Task<Response> send(Request request) {
    if (std::optional<QString> refusal = loopbackRefusal(request)) {
        Response refused;
        refused.error = std::move(refusal);
        co_return refused;
    }
    std::unique_ptr<QNetworkReply, LaterDeleter> reply(start(request));
    const auto intake = std::make_shared<Intake>();
    watch(reply.get(), intake, request.timeout, request.maxBody, request.keepPrefix);
    co_await reply.get();

    Response response;
    // An aborted reply is closed and has nothing left to read.
    const QByteArray rest = reply->isOpen() ? reply->readAll() : QByteArray();
    if (intake->cut == Intake::Cut::none && intake->body.size() + rest.size() >= request.maxBody &&
        request.keepPrefix) {
        intake->body = (intake->body + rest).left(request.maxBody);
        intake->cut = Intake::Cut::prefix;
    } else if (intake->cut == Intake::Cut::none && intake->body.size() + rest.size() > request.maxBody) {
        intake->cut = Intake::Cut::size;
    }
    switch (intake->cut) {
    case Intake::Cut::prefix: {
        // The head came before the first byte of the body; the rest of the body is not wanted.
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        response.status = status.toInt();
        response.headers = headersOf(*reply);
        response.body = intake->body;
        co_return response;
    }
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
    // A status line followed by a body cut short (closed, timed out) is no answer either.
    if (!status.isValid() || transportFailed(reply->error())) {
        response.error = reply->errorString();
        co_return response;
    }
    response.status = status.toInt();
    response.headers = headersOf(*reply);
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
