#pragma once

#include "tests/WebFake.h"

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <functional>

// Runs the event loop until `done` holds; the time limit is only a safety net.
inline bool waitUntil(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(30'000);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(5);
    return done();
}

// A request's body as the JSON object it sent.
inline QJsonObject jsonBody(const WebRequest& request) {
    return QJsonDocument::fromJson(request.body).object();
}
