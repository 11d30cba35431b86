#pragma once

#include "tests/WebFake.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// Cloudflare's bucket-lock interface on loopback: GET gives the rules, PUT answers `putAnswer` and, when
// `keepsRules` is set and the answer says success, replaces the rules with the body's, so that what
// reads them next (a lock-honouring S3 stand-in) sees the lock.
class CloudflareFake {
public:
    CloudflareFake() {
        web.setHandler([this](const WebRequest& request) {
            if (request.method == "GET") {
                if (!getAnswer.body.isEmpty() || getAnswer.silent) return getAnswer;
                const QJsonObject body{{"success", true}, {"result", QJsonObject{{"rules", rules}}}};
                return WebAnswer{200, QJsonDocument(body).toJson()};
            }
            const WebAnswer answer = putAnswer ? putAnswer(request) : success();
            const bool accepted = QJsonDocument::fromJson(answer.body).object().value("success").toBool();
            if (keepsRules && accepted)
                rules = QJsonDocument::fromJson(request.body).object().value("rules").toArray();
            return answer;
        });
    }

    static WebAnswer success() { return {200, R"({"success":true,"errors":[],"messages":[],"result":{}})"}; }
    static WebAnswer refusal() {
        return {200, R"({"success":false,"errors":[{"code":10000}],"result":null})"};
    }

    QList<WebRequest> puts() const {
        QList<WebRequest> found;
        for (const WebRequest& r : web.requests())
            if (r.method == "PUT") found.append(r);
        return found;
    }

    WebFake web;
    QJsonArray rules;
    WebAnswer getAnswer;
    std::function<WebAnswer(const WebRequest&)> putAnswer;
    bool keepsRules = false;
};
