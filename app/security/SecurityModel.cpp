/*
 * Turns the engine's settings into what the security screen shows, and changes them by editing a
 * copy and handing it back whole. The engine's signals are passed on as the single signal changed,
 * so a view needs no other. Alerts are plain strings, and their kind is told from their text.
 * scan() and verify() start coroutines and do not wait for the result.
 */
#include "app/security/SecurityModel.h"

#include "app/backup/Engine.h"
#include "app/backup/Services.h"
#include "app/common/L10n.h"
#include "platform/Clock.h"

#include <QPointer>

#include <algorithm>

namespace {

// The leading symbol is the only mark of such an alert, so text put before it would hide the alert
// from both hasRansomAlarm() and withoutRansomAlarms().
bool isRansomAlarm(const QString& alert) {
    return alert.startsWith(QStringLiteral("🦠"));
}

} // namespace

SecurityModel::SecurityModel(QObject* parent)
    : QObject(parent) {
    connect(&Engine::shared(), &Engine::settingsChanged, this, &SecurityModel::changed);
    connect(&Engine::shared(), &Engine::runningChanged, this, &SecurityModel::changed);
}

QString SecurityModel::scanCaption() const {
    return localized(QStringLiteral("Публичные репозитории GitHub")) + QStringLiteral(", ") +
           localized(QStringLiteral("Ключи в коде")) + QStringLiteral(": ") +
           relativeDate(Engine::shared().settings().lastSecurityScan);
}

bool SecurityModel::hasRansomAlarm() const {
    const QStringList& alerts = Engine::shared().settings().alerts;
    return std::any_of(alerts.begin(), alerts.end(), isRansomAlarm);
}

std::optional<QString> SecurityModel::reviewedText() const {
    const std::optional<QDateTime>& reviewed = Engine::shared().settings().twoFAReviewed;
    if (!reviewed) return std::nullopt;
    return fillPlaceholders(localized(QStringLiteral("Проверено: %@")), {relativeDate(reviewed)});
}

// No result and a good one share a symbol; only the tone tells them apart.
SecurityModel::CheckMark SecurityModel::checkMark(const std::optional<bool>& lastCheckOK) {
    if (!lastCheckOK) return {QStringLiteral("checkmark.seal.fill"), CheckTone::unknown};
    if (*lastCheckOK) return {QStringLiteral("checkmark.seal.fill"), CheckTone::good};
    return {QStringLiteral("xmark.octagon.fill"), CheckTone::bad};
}

QStringList SecurityModel::withoutRansomAlarms(const QStringList& alerts) {
    QStringList kept;
    for (const QString& alert : alerts)
        if (!isRansomAlarm(alert)) kept.append(alert);
    return kept;
}

QStringList SecurityModel::withoutReminder(const QStringList& alerts) {
    QStringList kept;
    for (const QString& alert : alerts)
        if (!ScheduleRules::isReminderAlert(alert)) kept.append(alert);
    return kept;
}

// The first reminder keeps its place and later ones are dropped: [reminder, A, reminder] becomes
// [reminder, A]. Its text is replaced by the current one, whatever language it was stored in.
QStringList SecurityModel::shownAlerts(const QStringList& alerts) {
    QStringList shown;
    bool reminderShown = false;
    for (const QString& alert : alerts) {
        if (!ScheduleRules::isReminderAlert(alert)) {
            shown.append(alert);
        } else if (!reminderShown) {
            shown.append(ScheduleRules::reminderAlert());
            reminderShown = true;
        }
    }
    return shown;
}

QList<SecurityModel::Link> SecurityModel::links() {
    return {
        {QStringLiteral("GitHub"), QUrl(QStringLiteral("https://github.com/settings/security"))},
        {QStringLiteral("Google"),
         QUrl(QStringLiteral("https://myaccount.google.com/signinoptions/two-step-verification"))},
        {QStringLiteral("Apple"), QUrl(QStringLiteral("https://account.apple.com/account/manage"))},
        {localized(QStringLiteral("iCloud: включите «Расширенную защиту данных»")),
         QUrl(QStringLiteral("https://support.apple.com/en-us/102651"))},
    };
}

void SecurityModel::scan() {
    if (m_scanning) return;
    // Set before the signal, so that listeners already see the scan as running.
    m_scanning = true;
    emit changed();
    // The pointer is a parameter, not a capture: parameters are kept in the coroutine's frame,
    // while the lambda is gone once scan() returns. The model may be destroyed during the wait, so
    // the pointer is tested before use.
    auto run = [](QPointer<SecurityModel> self) -> QCoro::Task<> {
        co_await Guard::scan(Engine::shared());
        if (!self) co_return;
        self->m_scanning = false;
        emit self->changed();
    };
    (void)run(QPointer<SecurityModel>(this));
}

// Needs no flag or pointer to the model: the engine itself tells whether it is busy, and the
// coroutine touches nothing else.
void SecurityModel::verify() {
    if (Engine::shared().running()) return;
    auto run = []() -> QCoro::Task<> { co_await Engine::shared().verify(); };
    (void)run();
}

void SecurityModel::setRansomWatch(bool on) {
    Settings s = Engine::shared().settings();
    s.ransomWatch = on;
    Engine::shared().setSettings(s);
}

void SecurityModel::dismissRansomAlarms() {
    Settings s = Engine::shared().settings();
    s.alerts = withoutRansomAlarms(s.alerts);
    Engine::shared().setSettings(s);
}

void SecurityModel::markReviewed() {
    Settings s = Engine::shared().settings();
    s.twoFAReviewed = Clock::shared().now();
    Engine::shared().setSettings(s);
    s.alerts = withoutReminder(s.alerts);
    Engine::shared().setSettings(s);
}
