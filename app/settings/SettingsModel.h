#pragma once

#include "app/common/Settings.h"

#include <QObject>
#include <QString>

#include <optional>

// What the settings screen shows and does, without widgets. The bot token is only ever read from and
// written to the Keychain: the model keeps whether one is stored, never the token.
class SettingsModel final : public QObject {
    Q_OBJECT

public:
    explicit SettingsModel(QObject* parent = nullptr);

    static constexpr int minMinutes = 1;
    static constexpr int maxMinutes = 60;

    // Read at every call, never kept.
    bool loginEnabled() const;
    // Registers or removes the login item; a failure shows as the status read next.
    void setLoginEnabled(bool on);

    void setOnlyOnPower(bool on);
    void setOnlyOnWiFi(bool on);
    void setLockMode(LockMode mode);
    // Kept within 1 to 60.
    void setLockMinutes(int minutes);
    void setChatId(const QString& chatId);
    // "Через %d мин без дела" with the current minutes.
    QString idleOptionText() const;

    // A stored token that reads as UTF-8 text; read at every call.
    bool tokenStored() const;
    // The typed token without surrounding blanks (`Text::isBlank`); line breaks stay.
    static QString trimmedToken(const QString& typed);
    // Stores the trimmed token (a blank one deletes nothing and stores nothing).
    void saveToken(const QString& typed);
    void removeToken();

    // The result of the last test message: none while none is shown.
    const std::optional<bool>& sent() const { return m_sent; }
    // Why the last test message was not sent when the token or the chat id is missing; none otherwise.
    const std::optional<QString>& sendProblem() const { return m_sendProblem; }
    // The test message: "🟢 <app name>: <Работает>".
    static QString testMessage();
    void sendTest();

signals:
    void changed();

private:
    std::optional<bool> m_sent;
    std::optional<QString> m_sendProblem;
};
