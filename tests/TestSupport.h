#pragma once

#include "platform/OwnerAuth.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>

// Writes `data` as the whole of `path`, making its folders first; false when it could not.
[[nodiscard]] inline bool writeFile(const QString& path, const QByteArray& data) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// The whole of `path`; empty when it cannot be read.
inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs the event loop until `task` ends. Tests drive the application's coroutines through it; a task
// that never ends stops waiting after `limitMs`. Gives the task's value (none when it did not end),
// or for a task without a value whether it ended. (QCoro::waitFor, found by argument-dependent lookup
// for one-argument calls, waits without a limit.)
template <typename T> auto waitFor(QCoro::Task<T> task, int limitMs) {
    constexpr bool hasValue = !std::is_void_v<T>;
    using Value = std::conditional_t<hasValue, T, bool>;
    std::optional<Value> result;
    QEventLoop loop;
    auto runner = [&]() -> QCoro::Task<> {
        if constexpr (hasValue)
            result = co_await std::move(task);
        else {
            co_await std::move(task);
            result = true;
        }
        loop.quit();
    };
    auto started = runner();
    if (!result) {
        QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if constexpr (hasValue)
        return result;
    else
        return result.has_value();
}

// Runs the event loop until no web request of the application is open any more; false when one still
// is after `limitMs`. A test binary that ends while a request is on its way (an alert sent without
// waiting) leaves that request's coroutine waiting for ever.
inline bool waitForWebRequests(int limitMs = 60'000) {
    const auto open = [] {
        const QList<QNetworkReply*> replies = QCoreApplication::instance()->findChildren<QNetworkReply*>();
        return std::any_of(replies.begin(), replies.end(),
                           [](const QNetworkReply* r) { return r->isRunning(); });
    };
    const QDeadlineTimer deadline(limitMs);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (!open() || deadline.hasExpired()) loop.quit();
    });
    if (open()) {
        poll.start(10);
        loop.exec();
    }
    return !open();
}

// Points the owner check at a PAM service in `folder` that lets in whatever is typed, for tests of what
// the callers do with a confirmation; false when its file could not be written.
[[nodiscard]] inline bool permitAnyPassword(const QString& folder) {
    QFile permit(folder + QStringLiteral("/permit"));
    if (!permit.open(QIODevice::WriteOnly) || permit.write("auth required pam_permit.so\n") <= 0)
        return false;
    permit.close();
    OwnerAuth::setService({QStringLiteral("permit"), folder});
    return true;
}
