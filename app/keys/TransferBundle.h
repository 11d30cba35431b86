#pragma once

#include "app/common/Settings.h"
#include "app/envvault/EnvEntry.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// A whole setup on its way to a new computer: the recovery phrase, the places with their Keychain
// secrets, the backed-up folders, the GitHub and Telegram tokens with the chat, and the environment
// keys with their values. Its JSON text exists only in memory until it is sealed into a key file.
struct TransferBundle {
    struct EnvItem {
        EnvEntry entry;
        QByteArray data;

        bool operator==(const EnvItem&) const = default;
    };

    QString phrase;
    // Every place and folder of the settings, in the settings file's form.
    QList<Place> places;
    // A place's upper-case id text to the text of its Keychain secret.
    QMap<QString, QString> secrets;
    QList<Source> sources;
    std::optional<QString> github;
    std::optional<QString> telegram;
    std::optional<QString> telegramChatId;
    std::optional<QList<EnvItem>> env;

    // The bundle of this computer's setup with `phrase`, as compact JSON. Fails when the keyring
    // cannot answer: a bundle without the secrets would arrive looking complete.
    [[nodiscard]] static Result<QString> make(const QString& phrase);
    // The failure of `make` when the keyring cannot answer.
    static QString noKeychain() { return QStringLiteral("keychain"); }
    // A bundle from an opened key file; none for anything else (a bare phrase never begins with "{").
    [[nodiscard]] static std::optional<TransferBundle> parse(const QString& text);

    // Adds what this computer does not have yet: the phrase becomes the repository password, then
    // new places with their secrets, folders that exist here, tokens and chat id where missing, and
    // environment keys of new names. The error when the phrase could not be stored; nothing else is
    // reported.
    [[nodiscard]] std::optional<QString> apply() const;

    bool operator==(const TransferBundle&) const = default;
};
