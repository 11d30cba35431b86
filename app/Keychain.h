#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Every secret of the application, one account per secret under one service of the login keyring.
namespace Keychain {

// "ARKEL_KEYCHAIN_SERVICE" when set (even empty), else "app.delmar.arkel"; fixed for the process.
const QString& service();
// True when the service is a test service (its name ends in ".test").
bool isTestService();

// Stores `data` under `account`; empty data deletes the item. Returns success.
[[nodiscard]] bool setData(const QByteArray& data, const QString& account);
// Stores the UTF-8 bytes of `text`; the empty text deletes the item.
[[nodiscard]] bool set(const QString& text, const QString& account);
std::optional<QByteArray> getData(const QString& account);
// The value as text; a value that is not valid UTF-8 reads as none.
std::optional<QString> getText(const QString& account);

} // namespace Keychain
