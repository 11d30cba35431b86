#pragma once

#include "kit/projects/Specs.h"

#include <QByteArray>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>
#include <vector>

// What one rebuild of the specs board gets from the local AI gateway.
struct LMSpecsFetched {
    // A list, an empty one included, whenever the queue answered readably.
    std::optional<std::vector<LMSpecTask>> tasks;
    std::optional<std::vector<LMSpecProgram>> programs;
    std::optional<QByteArray> memory;
    // Empty when the queue answered.
    QString error;
};

// The gateway's start page, task queue and chief as the specs board asks them, on 127.0.0.1 only and
// only when this account owns the port's listener. Keeps the access token between fetches; it never
// reaches a log. Used on the main thread.
class LMSpecsGateway {
public:
    int port = 4747;
    std::chrono::milliseconds pageTimeout{8'000};
    std::chrono::milliseconds apiTimeout{60'000};

    // Without a token the page is read first; a queue answer without tasks drops the token, so the
    // next fetch reads the page again. Offline makes no request.
    QCoro::Task<LMSpecsFetched> fetchAll(bool offline);
    void forgetToken() { m_token.reset(); }
    bool hasToken() const { return m_token.has_value(); }

private:
    struct Answer {
        std::optional<QByteArray> body;
        QString error;
    };
    QCoro::Task<Answer> api(QString path, QString token);

    std::optional<QString> m_token;
};
