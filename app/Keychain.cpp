/*
 * Maps the application's secrets onto SecretStore items, keyed by one service name and an account.
 * Text goes through the byte functions as UTF-8, so both forms share the same items and the same
 * rule for empty values.
 */
#include "Keychain.h"

#include "SecretStore.h"

#include <QStringDecoder>

namespace Keychain {

const QString& service() {
    // The environment is read on the first call only; changing the variable later has no effect.
    static const QString name = qEnvironmentVariableIsSet("ARKEL_KEYCHAIN_SERVICE")
                                    ? qEnvironmentVariable("ARKEL_KEYCHAIN_SERVICE")
                                    : QStringLiteral("app.delmar.arkel");
    return name;
}

bool isTestService() { return service().endsWith(QLatin1String(".test")); }

bool setData(const QByteArray& data, const QString& account) {
    if (data.isEmpty()) return SecretStore::remove(service(), account);
    return SecretStore::store(service(), account, data);
}

bool set(const QString& text, const QString& account) { return setData(text.toUtf8(), account); }

std::optional<QByteArray> getData(const QString& account) { return SecretStore::read(service(), account); }

std::optional<QString> getText(const QString& account) {
    const std::optional<QByteArray> data = getData(account);
    if (!data) return std::nullopt;
    // Stateless makes a sequence cut off at the end count as an error instead of being held for
    // more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(*data);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

} // namespace Keychain
