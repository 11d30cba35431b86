/*
 * Keeps the application lock's state in one optional time stamp: unlock() sets it after a
 * confirmation, touch() moves it on if present, and lock() clears it.
 */
#include "app/security/Lock.h"

#include "app/backup/Engine.h"
#include "app/common/Keychain.h"
#include "platform/Clock.h"

namespace {

std::optional<QDateTime>& stamp() {
    static std::optional<QDateTime> lastActivity;
    return lastActivity;
}

} // namespace

namespace Lock {

QCoro::Task<bool> unlock(QString reason, bool force) {
    if (Keychain::isTestService()) co_return co_await OwnerCheck::confirm(reason);

    const Settings& settings = Engine::shared().settings();
    const QDateTime now = Clock::shared().now();
    // With lockMinutes at 5, a stamp 299,999 ms old passes and one 300,000 ms old asks the owner.
    if (!force && settings.lockMode == LockMode::idle && stamp() &&
        stamp()->msecsTo(now) < qint64(settings.lockMinutes) * 60'000) {
        stamp() = now;
        co_return true;
    }
    // Where nobody can be asked the answer is no: an unreachable owner never opens the lock.
    if (!co_await OwnerCheck::confirm(reason)) co_return false;
    // Read again, since the prompt may have stood open for a while.
    stamp() = Clock::shared().now();
    co_return true;
}

void touch() {
    if (stamp()) stamp() = Clock::shared().now();
}

std::optional<QDateTime> lastActivity() {
    return stamp();
}

void lock() {
    stamp().reset();
}

} // namespace Lock
