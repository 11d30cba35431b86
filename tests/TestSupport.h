#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <optional>
#include <type_traits>
#include <utility>

// Runs the event loop until `task` ends and gives its value. Tests drive the application's
// coroutines through it; a task that never ends gives none after `limitMs`. (QCoro::waitFor, found
// by argument-dependent lookup for one-argument calls, waits without a limit.)
template <typename T>
    requires(!std::is_void_v<T>)
std::optional<T> waitFor(QCoro::Task<T> task, int limitMs) {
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

// The same for a task without a value: true when it ended.
template <typename T>
    requires std::is_void_v<T>
bool waitFor(QCoro::Task<T> task, int limitMs) {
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
