#pragma once

#include <QDeadlineTimer>
#include <QTest>

#include <functional>

// Runs the event loop until `done` holds; the bound is only there for a fault.
inline bool settle(const std::function<bool()>& done) {
    QDeadlineTimer deadline(30'000);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(10);
    return done();
}
