#pragma once

#include "tests/WebFake.h"

#include <QByteArray>
#include <QMap>

#include <functional>

// The local AI gateway as its clients see it: the page with the token, and routes that answer only
// requests carrying that token (others get 401). Requests are kept by the web fake.
class FakeGateway {
public:
    using Route = std::function<WebAnswer(const WebRequest&)>;

    FakeGateway() {
        web.setHandler([this](const WebRequest& request) { return handle(request); });
    }

    int port() const { return web.url().port(); }

    static QByteArray pageWith(const QByteArray& token) {
        return "<html><head><meta name=\"tok\" content=\"" + token +
               "\"><title>Tessalab</title></head></html>";
    }

    // How many requests went to `target` (path and query as sent).
    int count(const QByteArray& target) const {
        int n = 0;
        for (const WebRequest& request : web.requests())
            if (request.target == target) ++n;
        return n;
    }

    // A route by path and query, else by path alone.
    void on(const QByteArray& target, Route route) { routes.insert(target, std::move(route)); }
    void on(const QByteArray& target, int status, QByteArray body) {
        on(target, [status, body](const WebRequest&) { return WebAnswer{status, body}; });
    }

    WebFake web;
    // Told of every request before it is answered.
    std::function<void(const WebRequest&)> onRequest;
    QByteArray token = "abc123";
    // Set: the page served instead of the one with `token`.
    std::optional<QByteArray> page;
    QMap<QByteArray, Route> routes;

private:
    WebAnswer handle(const WebRequest& request) {
        if (onRequest) onRequest(request);
        if (request.path() == "/") {
            WebAnswer answer{200, page.value_or(pageWith(token))};
            answer.contentType = "text/html";
            return answer;
        }
        if (request.header("x-token") != token) return WebAnswer{401, R"({"error":"bad token"})"};
        if (routes.contains(request.target)) return routes.value(request.target)(request);
        if (routes.contains(request.path())) return routes.value(request.path())(request);
        return WebAnswer{404, R"({"error":"no such path"})"};
    }
};
