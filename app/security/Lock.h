#pragma once

#include <QDateTime>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

// The owner confirms one action by typing the account password.
namespace OwnerCheck {

// True when the owner confirmed; false on a refusal, a cancellation, or when nobody can be asked.
// With a test Keychain service nobody is asked: true exactly when ARKEL_TEST_OWNER is "yes".
QCoro::Task<bool> confirm(QString reason);

// The line the log gets when nobody could be asked, with the prompt's reason, in Russian or in English.
QString refusal(const QString& why, bool russianInterface);

} // namespace OwnerCheck

// The application lock: the owner is asked again only when the lock settings require it, or always
// when the caller forces it. Main thread only.
namespace Lock {

// True when the caller may go on. Within the idle grace (mode idle, the last confirmation or activity
// less than lockMinutes ago) it lets the caller through without asking, unless forced. A confirmation
// stamps the time; a refusal leaves the lock as it was.
QCoro::Task<bool> unlock(QString reason, bool force);
// Records user activity: keeps an open lock open; never opens a closed one.
void touch();
// The last confirmation or activity while open; none while locked.
std::optional<QDateTime> lastActivity();
// Locks: the next unlock asks.
void lock();

} // namespace Lock
