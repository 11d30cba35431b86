/*
 * Builds requests to the gateway on the loopback address, sends them and takes the token out of
 * its page. A caller gets a request from request(), adds the token header where one is needed and
 * passes it to send(); a page answer then goes through pageText() and tokenFromPage(). The body
 * limit depends on the path.
 */
#include "kit/gateway/Gateway.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <QCoro/QCoroTask>

namespace LMGateway {

Http::Service service(int port, std::chrono::milliseconds timeout) {
    return Http::Service{QUrl(QStringLiteral("http://127.0.0.1:") + QString::number(port)), timeout};
}

Http::Request request(int port, const QString& path, std::chrono::milliseconds timeout) {
    Http::Request request;
    request.url = service(port, timeout).address(path);
    request.timeout = timeout;
    request.ownLoopback = true;
    if (path == QLatin1String(pagePath)) {
        request.maxBody = pageBytes;
        request.keepPrefix = true;
    } else {
        request.maxBody = apiBytes;
    }
    return request;
}

namespace {

// The request is taken by value so that it lives in the coroutine's frame across the wait.
QCoro::Task<> deliver(Http::Request request, std::function<void(const Http::Response&)> done) {
    const Http::Response response = co_await Http::send(std::move(request));
    done(response);
}

} // namespace

void send(Http::Request request, std::function<void(const Http::Response&)> done) {
    // The task keeps itself alive until the answer, which a refused loopback check gives at once:
    // it is handed on from the event loop so that `done` never runs inside the call.
    (void)deliver(std::move(request), [done = std::move(done)](const Http::Response& response) {
        QTimer::singleShot(0, QCoreApplication::instance(), [done, response] { done(response); });
    });
}

QString pageText(const Http::Response& response) {
    return QString::fromUtf8(response.body.left(pageBytes));
}

QString firstGraphemes(const QString& text, int count) {
    // size() counts UTF-16 units, of which each character has at least one, so a text this short
    // needs no search.
    if (text.size() <= count) return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int seen = 0;
    // Cutting at a boundary keeps accents and surrogate pairs whole: for a count of 2, "e", a
    // combining accent, "x", "y" is cut after "x", at 3 units.
    while (finder.toNextBoundary() >= 0)
        if (++seen == count) return text.left(finder.position());
    return text;
}

std::optional<QString> tokenFromPage(const QString& page) {
    // Upper-case digits, an empty value or another order of attributes give no match.
    static const QRegularExpression tag(QStringLiteral("<meta name=\"tok\" content=\"([0-9a-f]+)\""));
    const QRegularExpressionMatch match = tag.match(page);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1);
}

} // namespace LMGateway
