#include "app/security/Lock.h"

#include "app/backup/Engine.h"
#include "app/common/Keychain.h"
#include "platform/Clock.h"
#include "platform/OwnerAuth.h"

#include <QtGlobal>

namespace {

// Asks the owner; the reason for anything other than a plain yes or no goes to the log.
QCoro::Task<bool> askOwner(QString reason) {
    const OwnerAuth::Answer answer = co_await OwnerAuth::confirm(reason);
    if (answer.outcome == OwnerAuth::Outcome::unavailable)
        qWarning("Owner check refused: %s", qUtf8Printable(answer.detail));
    co_return answer.outcome == OwnerAuth::Outcome::confirmed;
}

std::optional<QDateTime>& stamp() {
    static std::optional<QDateTime> lastActivity;
    return lastActivity;
}

} // namespace

namespace OwnerCheck {

QCoro::Task<bool> confirm(QString reason) {
    if (Keychain::isTestService()) co_return qgetenv("ARKEL_TEST_OWNER") == "yes";
    co_return co_await askOwner(reason);
}

} // namespace OwnerCheck

namespace Lock {

QCoro::Task<bool> unlock(QString reason, bool force) {
    if (Keychain::isTestService()) co_return co_await OwnerCheck::confirm(reason);

    const Settings& settings = Engine::shared().settings();
    const QDateTime now = Clock::shared().now();
    if (!force && settings.lockMode == LockMode::idle && stamp() &&
        stamp()->msecsTo(now) < qint64(settings.lockMinutes) * 60'000) {
        stamp() = now;
        co_return true;
    }
    // Where nobody can be asked the answer is no: an unreachable owner never opens the lock.
    if (!co_await askOwner(reason)) co_return false;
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
