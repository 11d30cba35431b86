/*
 * Carries each request to the gateway and hands back one result. call() gets the token from
 * withToken(), which reads it from the page when none is kept, sends the request with the token in
 * a header, and lets judge() turn the response into a value or a failure. The port and the token
 * are shared by all callers without a lock, which is why everything stays on one thread.
 */
#include "kit/gateway/Decisions.h"

#include "kit/gateway/Gateway.h"
#include "platform/Json.h"
#include "platform/PlatformWords.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

using namespace std::chrono_literals;

namespace LMDecisions {

namespace {

int& portValue() {
    static int value = defaultPort;
    return value;
}

// Main thread only, like every call of this path.
std::optional<QString>& tokenValue() {
    static std::optional<QString> value;
    return value;
}

const QString kNotRunning = QStringLiteral("Tessalab не запущен");

// A zero timer puts the callback on a later turn of the event loop, so it does not run inside the
// caller's own stack.
void later(std::function<void(const LMGatewayResult&)> done, LMGatewayResult result) {
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [done = std::move(done), result = std::move(result)] { done(result); });
}

// An object or a list; a bare value or no JSON gives nothing.
std::optional<QJsonValue> parsed(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) return std::nullopt;
    if (document.isObject()) return QJsonValue(document.object());
    if (document.isArray()) return QJsonValue(document.array());
    return std::nullopt;
}

LMGatewayResult judge(const Http::Response& response) {
    if (response.error) return err(kNotRunning);
    const std::optional<QJsonValue> value = parsed(response.body);
    // A successful status with an empty or non-JSON body still counts as success and gives an
    // empty object.
    if (response.status == LMGateway::ok) return value.value_or(QJsonValue(QJsonObject()));
    // Tested before the body's `error`, so this fixed text wins over whatever the gateway sends
    // with the status.
    if (response.status == LMGateway::forbidden)
        return err(PlatformWords::apply(QStringLiteral("Это можно подтвердить только на Mac")));
    // Other failures show the gateway's own `error` string if there is one, else the number, as in
    // "ошибка 500".
    if (value && value->isObject()) {
        const QJsonValue error = value->toObject().value(QStringLiteral("error"));
        if (error.isString()) return err(error.toString());
    }
    return err(QStringLiteral("ошибка %1").arg(response.status));
}

} // namespace

int port() {
    return portValue();
}

void setPort(int port) {
    portValue() = port;
}

const std::optional<QString>& token() {
    return tokenValue();
}

void clearToken() {
    tokenValue().reset();
}

LMBusyFailure err(const QString& text) {
    LMBusyFailure failure;
    failure.domain = QStringLiteral("LMDecisions");
    failure.code = 1;
    failure.userInfo.insert(QStringLiteral("NSLocalizedDescription"), text);
    failure.description = text;
    return failure;
}

void withToken(std::function<void(const std::optional<QString>&)> done) {
    if (tokenValue()) {
        // With a kept token `done` runs before this function returns. It gets a reference to the
        // shared value, so it must use the token before anything clears it.
        done(tokenValue());
        return;
    }
    LMGateway::send(LMGateway::request(port(), QLatin1String(LMGateway::pagePath), 8s),
                    [done = std::move(done)](const Http::Response& response) {
                        // A page without the tag stores nothing, so the next call reads it again.
                        tokenValue() = LMGateway::tokenFromPage(LMGateway::pageText(response));
                        done(tokenValue());
                    });
}

void call(const QString& path, const std::optional<QJsonObject>& body, bool retry,
          std::function<void(const LMGatewayResult&)> done) {
    // Path, body and callback are copied into the closures because the reply comes after this call
    // has returned and a resend needs them again.
    withToken([path, body, retry, done = std::move(done)](const std::optional<QString>& token) {
        if (!token) {
            later(done, err(kNotRunning));
            return;
        }
        Http::Request request = LMGateway::request(port(), path, 60s);
        request.headers = {{LMGateway::tokenHeader, token->toUtf8()}};
        if (body) {
            request.method = QByteArrayLiteral("POST");
            request.headers.append(
                {QByteArrayLiteral("content-type"), QByteArrayLiteral("application/json")});
            request.body = Json::write(*body, Json::Compact);
        }
        LMGateway::send(std::move(request), [path, body, retry, done](const Http::Response& response) {
            // A response with a transport error is no refusal, whatever its status field holds.
            const bool refused = !response.error && (response.status == LMGateway::unauthorized ||
                                                     response.status == LMGateway::forbidden);
            // A decision refused with 403 may only be made on the Mac; it is not sent again.
            if (refused && retry && path != QLatin1String(LMGateway::decidePath)) {
                // The token must go first, or withToken() would hand back the refused one. Passing
                // false for retry ends the chain after the second send: another refusal goes to
                // judge() and reaches the caller as a failure.
                clearToken();
                call(path, body, false, done);
                return;
            }
            done(judge(response));
        });
    });
}

} // namespace LMDecisions
