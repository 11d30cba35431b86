#include "kit/projects/Specs/Gateway.h"

#include "kit/projects/Specs/Parse.h"
#include "platform/Http.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// Only the start of the page is searched for the token.
constexpr qint64 kPageBytes = 200'000;

QUrl address(int port, const QString& path) {
    return QUrl(u"http://127.0.0.1:%1%2"_s.arg(port).arg(path));
}

} // namespace

std::optional<QString> LMSpecsGateway::token(const QString& page) {
    static const QRegularExpression meta(u"<meta name=\"tok\" content=\"([0-9a-f]+)\""_s);
    const QRegularExpressionMatch m = meta.match(page);
    if (!m.hasMatch()) return std::nullopt;
    return m.captured(1);
}

QCoro::Task<LMSpecsGateway::Answer> LMSpecsGateway::api(QString path, QString token) {
    Http::Request request;
    request.url = address(port, path);
    request.headers = {{QByteArrayLiteral("x-token"), token.toUtf8()}};
    request.timeout = apiTimeout;
    request.ownLoopback = true;
    const Http::Response response = co_await Http::send(std::move(request));
    if (response.error) co_return Answer{std::nullopt, u"Tessalab не отвечает"_s};
    if (response.status != 200) co_return Answer{std::nullopt, u"ответ %1"_s.arg(response.status)};
    co_return Answer{response.body, QString()};
}

QCoro::Task<LMSpecsFetched> LMSpecsGateway::fetchAll(bool offline) {
    LMSpecsFetched out;
    if (offline) {
        out.error = u"проверка: Tessalab молчит"_s;
        co_return out;
    }
    if (!m_token) {
        Http::Request page;
        page.url = address(port, u"/"_s);
        page.timeout = pageTimeout;
        page.maxBody = kPageBytes;
        page.keepPrefix = true;
        page.ownLoopback = true;
        const Http::Response response = co_await Http::send(std::move(page));
        m_token = token(QString::fromUtf8(response.body.left(kPageBytes)));
    }
    if (!m_token) {
        out.error = u"Tessalab не запущен (127.0.0.1:%1)"_s.arg(port);
        co_return out;
    }
    const QString token = *m_token;
    const Answer queue = co_await api(u"/api/queue?action=status"_s, token);
    if (queue.body) out.tasks = LMSpecsParse::tasks(*queue.body);
    if (!out.tasks) m_token.reset();
    const Answer chief = co_await api(u"/api/chief"_s, token);
    if (chief.body) {
        if (auto parsed = LMSpecsParse::chief(*chief.body)) {
            out.programs = std::move(parsed->first);
            out.memory = std::move(parsed->second);
        }
    }
    out.error = out.tasks ? QString() : !queue.error.isEmpty() ? queue.error : u"очередь не ответила"_s;
    co_return out;
}
