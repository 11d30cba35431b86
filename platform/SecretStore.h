#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Generic secret items of the login keyring, keyed by service and account, holding raw bytes.
// Over the Secret Service (libsecret). Synchronous and callable from any thread. A locked or absent
// keyring is never unlocked on our behalf: reading then gives no value and writing fails.
namespace SecretStore {

[[nodiscard]] std::optional<QByteArray> read(const QString& service, const QString& account);
// Replaces the value of an existing item (its other attributes stay) or creates the item.
[[nodiscard]] bool store(const QString& service, const QString& account, const QByteArray& value);
// True when no such item remains (also when there was none).
[[nodiscard]] bool remove(const QString& service, const QString& account);

} // namespace SecretStore
