/*
 * Sends boost and unboost requests to the gateway's queue and turns the replies into
 * LMBoostResult. Both go through call, which uses the cached token or first has withToken read one
 * from the gateway's page, and then hands over to post. A refused token is dropped and fetched
 * anew once. Each outcome ends in deliver, which runs the callback and then refreshes the shared
 * board. The port and token live in one process-wide Endpoint without a lock, so this must stay on
 * one thread.
 */
#include "kit/gateway/Boost.h"

#include "kit/gateway/Gateway.h"
#include "kit/gateway/QueueLive.h"
#include "platform/Json.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace std::chrono_literals;

QString LMBoostResult::text() const {
    if (!ok) return QStringLiteral("⚠️ ") + error;
    QStringList lines;
    // The warning comes before the done lines: warn "x" with done "a" and "b" gives three lines,
    // "💸 x", "a", "b". A success with neither gives an empty text.
    if (!warn.isEmpty()) lines.append(QStringLiteral("💸 ") + warn);
    lines.append(done);
    return lines.join(QLatin1Char('\n'));
}

namespace LMBoost {

namespace {

constexpr auto kPageTimeout = 10s;
constexpr auto kRequestTimeout = 60s;
const QString kNotRunning = QStringLiteral("Tessalab не запущен");

// This client's own gateway address and token, apart from the request client's.
struct Endpoint {
    int port = defaultPort;
    std::optional<QString> token;
};

Endpoint& endpoint() {
    static Endpoint value;
    return value;
}

// ok keeps its default of false, which makes text() show the error.
LMBoostResult failure(const QString& text) {
    LMBoostResult result;
    result.error = text;
    return result;
}

void deliver(const std::function<void(const LMBoostResult&)>& done, const LMBoostResult& result) {
    done(result);
    // Comes after the callback, so a model has already set its local override when the refreshed
    // board arrives. It happens on failures too.
    LMQueueLive::shared().refresh();
}

// Invalid JSON and a top-level array both become an empty object, so callers can look keys up
// without checking first.
QJsonObject objectOf(const QByteArray& body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    return document.isObject() ? document.object() : QJsonObject();
}

} // namespace

int port() {
    return endpoint().port;
}
void setPort(int port) {
    endpoint().port = port;
}
const std::optional<QString>& token() {
    return endpoint().token;
}
void clearToken() {
    endpoint().token.reset();
}

// Must keep including both statuses of going(), because the buttons are shown for a task that
// isn't boosted only if this accepts its status. The match is exact and case-sensitive.
bool can(const QString& status) {
    static const QStringList statuses = {
        QStringLiteral("queued"), QStringLiteral("postponed"),     QStringLiteral("working"),
        QStringLiteral("verify"), QStringLiteral("needsDecision"), QStringLiteral("failed"),
    };
    return statuses.contains(status);
}

bool going(const QString& status) {
    return status == QStringLiteral("working") || status == QStringLiteral("verify");
}

QJsonObject boostBody(const QString& id, bool power, bool okCost, const QString& via) {
    QJsonObject body;
    body.insert(QStringLiteral("action"), QStringLiteral("boost"));
    body.insert(QStringLiteral("id"), id);
    body.insert(QStringLiteral("via"), via);
    // The flags are sent only when true. With power set and okCost not, the body has action, id,
    // via and power, and no okCost key at all.
    if (power) body.insert(QStringLiteral("power"), true);
    if (okCost) body.insert(QStringLiteral("okCost"), true);
    return body;
}

QJsonObject unboostBody(const QString& id, const QString& via) {
    QJsonObject body;
    // Taking a boost back is the same "boost" action; the "on" key set to false is what tells the
    // two apart.
    body.insert(QStringLiteral("action"), QStringLiteral("boost"));
    body.insert(QStringLiteral("id"), id);
    body.insert(QStringLiteral("via"), via);
    body.insert(QStringLiteral("on"), false);
    return body;
}

void boost(const QString& id, bool power, bool okCost, const QString& via,
           std::function<void(const LMBoostResult&)> done) {
    call(boostBody(id, power, okCost, via), true, std::move(done));
}

void unboost(const QString& id, const QString& via, std::function<void(const LMBoostResult&)> done) {
    call(unboostBody(id, via), true, std::move(done));
}

// Reads each field strictly by its JSON type and ignores a value of another type. An ok of 1 is
// therefore not a success, and an empty object gives ok false with the error "не получилось".
LMBoostResult parse(const QJsonObject& object) {
    LMBoostResult result;
    const QJsonValue ok = object.value(QStringLiteral("ok"));
    result.ok = ok.isBool() && ok.toBool();
    const QJsonValue done = object.value(QStringLiteral("done"));
    if (done.isArray()) {
        const QJsonArray lines = done.toArray();
        const bool allText =
            std::all_of(lines.begin(), lines.end(), [](const QJsonValue& line) { return line.isString(); });
        // All or nothing: a list such as ["a", 2] leaves done empty instead of showing part of it.
        if (allText)
            for (const QJsonValue& line : lines)
                result.done.append(line.toString());
    }
    const QJsonValue warn = object.value(QStringLiteral("warn"));
    if (warn.isString()) result.warn = warn.toString();
    const QJsonValue needOk = object.value(QStringLiteral("needOk"));
    result.needOk = needOk.isBool() && needOk.toBool();
    if (!result.ok) {
        const QJsonValue error = object.value(QStringLiteral("error"));
        result.error = error.isString() ? error.toString() : QStringLiteral("не получилось");
    }
    return result;
}

void withToken(std::function<void(const std::optional<QString>&)> done) {
    LMGateway::send(LMGateway::request(port(), QLatin1String(LMGateway::pagePath), kPageTimeout),
                    [done = std::move(done)](const Http::Response& response) {
                        // Overwrites the cache even when the page yields no token, so the next
                        // call fetches the page again instead of using an old value.
                        endpoint().token = LMGateway::tokenFromPage(LMGateway::pageText(response));
                        done(endpoint().token);
                    });
}

Http::Request request(const QJsonObject& body, const QString& token) {
    Http::Request request = LMGateway::request(port(), QLatin1String(LMGateway::queuePath), kRequestTimeout);
    request.method = QByteArrayLiteral("POST");
    request.headers = {{LMGateway::tokenHeader, token.toUtf8()},
                       {QByteArrayLiteral("content-type"), QByteArrayLiteral("application/json")}};
    request.body = Json::write(body, Json::Compact);
    return request;
}

namespace {

// The token is copied into the request's header before sending, so the reference may point into
// the cache, which can be cleared while the request is under way.
void post(const QJsonObject& body, bool retry, const QString& token,
          std::function<void(const LMBoostResult&)> done) {
    LMGateway::send(
        request(body, token), [body, retry, done = std::move(done)](const Http::Response& response) {
            if (response.error) {
                deliver(done, failure(kNotRunning));
                return;
            }
            const bool refused =
                response.status == LMGateway::unauthorized || response.status == LMGateway::forbidden;
            // With retry false a second refusal falls through to the error text below, so the
            // cycle ends. For example, 401, new token, 401 again gives the reply's own error or
            // "ошибка 401".
            if (refused && retry) {
                // Has to come before call, which would otherwise find the refused token in the
                // cache and send it again.
                clearToken();
                call(body, false, done);
                return;
            }
            const QJsonObject object = objectOf(response.body);
            // A reply with this status can still be a failure: parse decides by the body's ok
            // field.
            if (response.status == LMGateway::ok) {
                deliver(done, parse(object));
                return;
            }
            const QJsonValue error = object.value(QStringLiteral("error"));
            deliver(done, failure(error.isString() ? error.toString()
                                                   : QStringLiteral("ошибка %1").arg(response.status)));
        });
}

} // namespace

void call(const QJsonObject& body, bool retry, std::function<void(const LMBoostResult&)> done) {
    if (endpoint().token) {
        post(body, retry, *endpoint().token, std::move(done));
        return;
    }
    // Calls made before a token has arrived each fetch the page themselves; they don't wait for
    // one another.
    withToken([body, retry, done = std::move(done)](const std::optional<QString>& token) {
        if (!token) {
            deliver(done, failure(kNotRunning));
            return;
        }
        post(body, retry, *token, done);
    });
}

} // namespace LMBoost
