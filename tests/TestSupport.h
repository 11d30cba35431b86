#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <optional>
#include <utility>

// Runs the event loop until `task` ends and gives its value. Tests drive the application's
// coroutines through it; a task that never ends fails the test after `limitMs`.
template <typename T> std::optional<T> waitFor(QCoro::Task<T> task, int limitMs = 600'000) {
    std::optional<T> result;
    QEventLoop loop;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        result = co_await std::move(task);
        done = true;
        loop.quit();
    };
    auto started = runner();
    if (!done) {
        QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return result;
}

inline bool waitFor(QCoro::Task<> task, int limitMs = 600'000) {
    QEventLoop loop;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
        loop.quit();
    };
    auto started = runner();
    if (!done) {
        QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done;
}
