/*
 * Turns what the settings screen asks for into changes of the shared Engine's settings, the login
 * item or the Keychain, and reports them through one signal, changed. Edits of the settings reach
 * it by way of Engine::settingsChanged; the login item and the token live outside the Engine, so
 * their methods emit it themselves. Only the result of the last test message is held here.
 */
#include "app/settings/SettingsModel.h"

#include "app/backup/Engine.h"
#include "app/backup/Services.h"
#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "platform/LoginItem.h"
#include "platform/Text.h"

#include <QPointer>

#include <algorithm>

namespace {

// Works on a copy and assigns it whole: setSettings is what saves the file and leads to changed,
// so the setters below need no emit of their own.
template <typename Change> void changeSettings(Change change) {
    Settings s = Engine::shared().settings();
    change(s);
    Engine::shared().setSettings(s);
}

} // namespace

SettingsModel::SettingsModel(QObject* parent)
    : QObject(parent) {
    connect(&Engine::shared(), &Engine::settingsChanged, this, &SettingsModel::changed);
}

bool SettingsModel::loginEnabled() const {
    return LoginItem::enabled();
}

void SettingsModel::setLoginEnabled(bool on) {
    // A refusal is not shown as a message: the toggle shows the status as it now is.
    if (on)
        (void)LoginItem::registerApp();
    else
        (void)LoginItem::unregisterApp();
    emit changed();
}

void SettingsModel::setOnlyOnPower(bool on) {
    changeSettings([on](Settings& s) { s.onlyOnPower = on; });
}

void SettingsModel::setOnlyOnWiFi(bool on) {
    changeSettings([on](Settings& s) { s.onlyOnWiFi = on; });
}

void SettingsModel::setLockMode(LockMode mode) {
    changeSettings([mode](Settings& s) { s.lockMode = mode; });
}

void SettingsModel::setLockMinutes(int minutes) {
    // Out-of-range input is pulled to the nearer end instead of refused: 0 becomes 1 and 90
    // becomes 60.
    changeSettings([minutes](Settings& s) { s.lockMinutes = std::clamp(minutes, minMinutes, maxMinutes); });
}

void SettingsModel::setChatId(const QString& chatId) {
    changeSettings([&chatId](Settings& s) { s.telegramChatId = chatId; });
}

QString SettingsModel::idleOptionText() const {
    return fillPlaceholders(localized(QStringLiteral("Через %d мин без дела")),
                            {QString::number(Engine::shared().settings().lockMinutes)});
}

bool SettingsModel::tokenStored() const {
    return Keychain::getText(KeychainAccount::telegramToken).has_value();
}

QString SettingsModel::trimmedToken(const QString& typed) {
    return Text::trimmedBlanks(typed);
}

void SettingsModel::saveToken(const QString& typed) {
    const QString token = trimmedToken(typed);
    // A blank entry would delete the stored token through the empty-text rule: it stores nothing.
    if (!token.isEmpty()) (void)Keychain::set(token, KeychainAccount::telegramToken);
    emit changed();
}

void SettingsModel::removeToken() {
    (void)Keychain::set(QString(), KeychainAccount::telegramToken);
    emit changed();
}

QString SettingsModel::testMessage() {
    return QStringLiteral("🟢 ") + appName() + QStringLiteral(": ") + localized(QStringLiteral("Работает"));
}

void SettingsModel::sendTest() {
    // The old result goes first, so that the emit before sending hides it until the reply arrives.
    m_sent.reset();
    m_sendProblem.reset();
    const bool noToken = !tokenStored();
    const bool noChat = Text::isBlankText(Engine::shared().settings().telegramChatId);
    if (noToken || noChat) {
        m_sent = false;
        m_sendProblem = localized(noToken && noChat ? QStringLiteral("Нет токена бота и ID чата")
                                  : noToken         ? QStringLiteral("Нет токена бота")
                                                    : QStringLiteral("Нет ID чата"));
        emit changed();
        return;
    }
    emit changed();
    QPointer<SettingsModel> self(this);
    // The reply may come after the model is gone, so the callback holds a guarded pointer. A
    // refusal sets the result to false but leaves the problem empty, which tells it from a missing
    // token or chat id.
    Telegram::send(Engine::shared().settings().telegramChatId, testMessage(), [self](bool accepted) {
        if (!self) return;
        self->m_sent = accepted;
        emit self->changed();
    });
}
