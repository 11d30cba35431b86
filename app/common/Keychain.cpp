/*
 * Puts the application's secrets under one service name and passes each call on to SecretStore
 * with that name. The name and the data folder variable together decide whether this is test mode,
 * a refused start or a normal run. Single calls and Batch share the rule that storing empty data
 * removes the item.
 */
#include "app/common/Keychain.h"

#include "platform/SecretStore.h"
#include "platform/Utf8.h"

#include <mutex>

namespace Keychain {

const QString& service() {
    // The static reads the environment once, at the first call; a later change of the variable has
    // no effect, so every call works on the same service.
    static const QString name = qEnvironmentVariableIsSet("ARKEL_KEYCHAIN_SERVICE")
                                    ? qEnvironmentVariable("ARKEL_KEYCHAIN_SERVICE")
                                    : QStringLiteral("app.delmar.arkel");
    return name;
}

namespace {

bool namesTestService() {
    return service().endsWith(QLatin1String(".test"));
}

// Read at each call, as the data folder itself is.
bool hasOwnDataFolder() {
    // A variable set to empty text counts as no folder.
    return !qEnvironmentVariable("ARKEL_DATA_DIR").isEmpty();
}

} // namespace

bool isTestService() {
    if (!namesTestService()) return false;
    if (hasOwnDataFolder()) return true;
    static std::once_flag reported;
    // Callers may ask often, so the refusal is logged at most once per process.
    std::call_once(reported, [] { qWarning("%s", qUtf8Printable(*startRefusal())); });
    return false;
}

std::optional<QString> startRefusal() {
    if (!namesTestService() || hasOwnDataFolder()) return std::nullopt;
    return QStringLiteral("ARKEL_KEYCHAIN_SERVICE names the test service \"%1\", which runs only with "
                          "ARKEL_DATA_DIR naming a data folder of its own; not starting.")
        .arg(service());
}

bool setData(const QByteArray& data, const QString& account) {
    // An item with empty content is therefore never stored, and the result is that of the removal.
    if (data.isEmpty()) return SecretStore::remove(service(), account).ok();
    return SecretStore::store(service(), account, data).ok();
}

bool set(const QString& text, const QString& account) {
    return setData(text.toUtf8(), account);
}

Batch::Batch()
    : m_store(service()) {}

std::optional<QByteArray> Batch::getData(const QString& account) {
    // The reason for a missing value is dropped here; the free function `lookup` keeps it.
    return m_store.lookup(account).value;
}

bool Batch::setData(const QByteArray& data, const QString& account) {
    if (data.isEmpty()) return m_store.remove(account).ok();
    return m_store.store(account, data).ok();
}

QStringList Batch::failed() {
    QStringList accounts;
    // Only the account names go back to the caller; the error paired with each is left behind.
    for (const auto& [account, error] : m_store.finish())
        accounts.append(account);
    return accounts;
}

std::optional<QByteArray> getData(const QString& account) {
    return SecretStore::read(service(), account);
}

SecretStore::Lookup lookup(const QString& account) {
    return SecretStore::lookup(service(), account);
}

std::optional<QStringList> accounts(std::optional<SecretStore::Error>* why) {
    return SecretStore::accounts(service(), why);
}

std::optional<QString> getText(const QString& account) {
    const std::optional<QByteArray> data = getData(account);
    // No item and bytes that are not UTF-8 both come back as none.
    if (!data) return std::nullopt;
    return strictUtf8(*data);
}

} // namespace Keychain
