/*
 * Fetches the task queue and then the chief's data over local HTTP, using a token taken from the
 * start page and kept between fetches. LMSpecsParse reads both bodies. The queue alone decides the
 * error text and whether the token survives; a failed chief request just leaves programs and
 * memory unset.
 */
#include "kit/projects/Specs/Gateway.h"

#include "kit/gateway/Gateway.h"
#include "kit/projects/Specs/Parse.h"
#include "platform/Http.h"

using namespace Qt::StringLiterals;

QCoro::Task<LMSpecsGateway::Answer> LMSpecsGateway::api(QString path, QString token) {
    Http::Request request = LMGateway::request(port, path, apiTimeout);
    request.headers = {{QByteArray(LMGateway::tokenHeader), token.toUtf8()}};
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
        Http::Request page = LMGateway::request(port, QString::fromLatin1(LMGateway::pagePath), pageTimeout);
        const Http::Response response = co_await Http::send(std::move(page));
        m_token = LMGateway::tokenFromPage(LMGateway::pageText(response));
    }
    if (!m_token) {
        out.error = u"Tessalab не запущен (127.0.0.1:%1)"_s.arg(port);
        co_return out;
    }
    // A copy, because the chief request still needs the token after an unreadable queue answer has
    // reset m_token.
    const QString token = *m_token;
    const Answer queue = co_await api(QString::fromLatin1(LMGateway::statusPath), token);
    if (queue.body) out.tasks = LMSpecsParse::tasks(*queue.body);
    if (!out.tasks) m_token.reset();
    const Answer chief = co_await api(QString::fromLatin1(LMGateway::chiefPath), token);
    if (chief.body) {
        if (auto parsed = LMSpecsParse::chief(*chief.body)) {
            out.programs = std::move(parsed->first);
            out.memory = std::move(parsed->second);
        }
    }
    // A body that arrived with status 200 but did not parse carries no error of its own, so it
    // gets the general text.
    out.error = out.tasks ? QString() : !queue.error.isEmpty() ? queue.error : u"очередь не ответила"_s;
    co_return out;
}
