#pragma once

#include "platform/SecretStore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Every secret of the application, one account per secret under one service of the login keyring.
namespace Keychain {

// "ARKEL_KEYCHAIN_SERVICE" when set (even empty), else "app.delmar.arkel"; fixed for the process.
const QString& service();
// True in test mode: the service is a test service (its name ends in ".test") and "ARKEL_DATA_DIR" names
// the data folder. The test mode loosens checks, so it never reaches the real data folder: a test
// service without "ARKEL_DATA_DIR" is not test mode, and is refused at start (`startRefusal`).
bool isTestService();
// The message the program ends with, before anything else, when it must not start: a test service
// without "ARKEL_DATA_DIR". None when it may start.
[[nodiscard]] std::optional<QString> startRefusal();

// Stores `data` under `account`; empty data deletes the item. Returns success.
[[nodiscard]] bool setData(const QByteArray& data, const QString& account);
// Stores the UTF-8 bytes of `text`; the empty text deletes the item.
[[nodiscard]] bool set(const QString& text, const QString& account);
[[nodiscard]] std::optional<QByteArray> getData(const QString& account);
// The value as text; a value that is not valid UTF-8 reads as none.
[[nodiscard]] std::optional<QString> getText(const QString& account);
// The value, or why there is none: no such item, or a keyring that could not answer (none running,
// locked, refusing), for callers that tell the person which.
[[nodiscard]] SecretStore::Lookup lookup(const QString& account);
// Every account of the service that holds an item; none when the keyring could not answer or is locked,
// with the reason in `why` when given.
[[nodiscard]] std::optional<QStringList> accounts(std::optional<SecretStore::Error>* why = nullptr);

// getData and setData for many accounts in a row (an import), each with the same outcome, the keyring
// asked once for what the service holds and new items sent without waiting (SecretStore::Batch).
class Batch {
public:
    Batch();
    [[nodiscard]] std::optional<QByteArray> getData(const QString& account);
    // A new item's false comes from failed(): true here means sent.
    [[nodiscard]] bool setData(const QByteArray& data, const QString& account);
    // Waits for every item sent; the accounts whose item was not made.
    [[nodiscard]] QStringList failed();

private:
    SecretStore::Batch m_store;
};

} // namespace Keychain

// The accounts of the application's secrets, every name of them here: a name typed wrong elsewhere
// would lose a secret silently. They are stored names: changing one loses what is stored under it.
namespace KeychainAccount {

// The repository password (the recovery phrase).
inline const QString repositoryPassword = QStringLiteral("vvci-msdrmlia");
// The GitHub token of the GitHub place, the repository push and the guard.
inline const QString gitHubToken = QStringLiteral("github-token");
// The bot token of the Telegram alerts.
inline const QString telegramToken = QStringLiteral("telegram-token");
// The password vault's key, its 32 raw bytes.
inline const QString passwordVaultKey = QStringLiteral("passwords-key");
// A place's access keys: the prefix, the place's id in upper case, the suffix (`CloudKeys::account`).
inline const QString placeKeysPrefix = QStringLiteral("place-");
inline const QString placeKeysSuffix = QStringLiteral("-secret");
// An environment key's value: the prefix and the key's name (`EnvStore::account`).
inline const QString envKeyPrefix = QStringLiteral("env-");

// Every account above, those made with an id by their prefix. A new account goes here too: the
// Keychain test then asks whether the transfer bundle carries it.
inline const QStringList all{repositoryPassword, gitHubToken,     telegramToken,
                             passwordVaultKey,   placeKeysPrefix, envKeyPrefix};

} // namespace KeychainAccount
