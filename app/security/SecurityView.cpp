/*
 * Builds the cards of the security screen once and lets refresh() fill in the parts that change.
 * Clicks go to SecurityModel, whose changed signal leads back to refresh(); a tick every minute
 * calls it as well. The recovery key's button comes from a factory that is read during
 * construction, so the factory has to be set before the view is made. The links of the two-factor
 * card are fixed when the view is built.
 */
#include "app/security/SecurityView.h"

#include "app/backup/Engine.h"
#include "app/common/L10n.h"
#include "app/security/SecurityModel.h"
#include "app/ui/ScreenParts.h"
#include "kit/components/Layouts.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace ScreenParts;
using ViewParts::Ink;
using ViewParts::TextStyle;

namespace {

SecurityView::KeyButtonFactory& keyButtonFactory() {
    static SecurityView::KeyButtonFactory factory;
    return factory;
}

// Stands where the recovery key's button goes until the key views provide it.
QWidget* keyButtonStandIn() {
    auto* button = new QPushButton(localized(QStringLiteral("Показать ключ восстановления")));
    button->setObjectName(QStringLiteral("showKeyStandIn"));
    button->setEnabled(false);
    return button;
}

// The cards' content lines up with their headers: no inset of its own at the sides.
QVBoxLayout* stack(QWidget* owner, int spacing) {
    // Passing the owner installs the layout on it, so the owner must not have a layout yet.
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(spacing);
    // Keeps the rows together at the top when the card is taller than its content.
    layout->setAlignment(Qt::AlignTop);
    return layout;
}

QHBoxLayout* line(QWidget* owner) {
    auto* layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 6, 0, 6);
    layout->setSpacing(8);
    return layout;
}

// A link in the look's accent that opens its page in the browser.
QPushButton* pageLink(const SecurityModel::Link& link) {
    QPushButton* button = linkButton(link.title);
    // In line with the text above it.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 0; text-align: left; }"));
    // Shows where the link leads before it is clicked.
    button->setToolTip(link.url.toString());
    // The link is a reference into the temporary list from SecurityModel::links(), which is gone
    // after the constructor's loop. The click handler therefore holds its own copy of the address.
    const QUrl url = link.url;
    QObject::connect(button, &QPushButton::clicked, button, [url] { QDesktopServices::openUrl(url); });
    return button;
}

} // namespace

void SecurityView::setKeyButtonFactory(KeyButtonFactory factory) {
    keyButtonFactory() = std::move(factory);
}

SecurityView::SecurityView(QWidget* parent)
    : QWidget(parent)
    , m_model(new SecurityModel(this)) {
    QWidget* content = scrollingContent(this, false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    column->addWidget(heading(localized(QStringLiteral("Безопасность"))));

    // 1. Alerts and the security scan.
    auto* alerts = new QWidget;
    auto* alertColumn = stack(alerts, 8);
    // This row and the alert list share one column; refresh() shows the row only when there are no
    // alerts.
    m_noAlerts = new QWidget;
    auto* noAlerts = new QHBoxLayout(m_noAlerts);
    noAlerts->setContentsMargins(0, 0, 0, 0);
    noAlerts->setSpacing(6);
    noAlerts->addWidget(new SymbolLabel(QStringLiteral("checkmark.shield.fill"), 18, Ink::green));
    auto* calm = new InkLabel(localized(QStringLiteral("Тревог нет")), TextStyle::body, Ink::green);
    noAlerts->addWidget(calm);
    noAlerts->addStretch(1);
    alertColumn->addWidget(m_noAlerts);
    // The alerts get a layout of their own, so refresh() can empty it without touching the calm
    // row above or the scan button below.
    m_alertList = new QVBoxLayout;
    m_alertList->setSpacing(8);
    alertColumn->addLayout(m_alertList);
    auto* scanRow = new QHBoxLayout;
    scanRow->setSpacing(8);
    // Has no text yet: refresh() sets it, as it depends on whether a scan is running.
    m_scan = new QPushButton;
    m_scan->setObjectName(QStringLiteral("scan"));
    m_scanCaption = new InkLabel({}, TextStyle::caption, Ink::secondary);
    m_scanCaption->setWordWrap(true);
    scanRow->addWidget(m_scan);
    scanRow->addWidget(m_scanCaption, 1);
    alertColumn->addLayout(scanRow);
    column->addWidget(card(alerts, std::nullopt, 8));

    // 2. Ransomware watch.
    auto* ransom = new QWidget;
    auto* ransomColumn = stack(ransom, 6);
    m_watch = new QCheckBox(localized(QStringLiteral("Тревога, если за минуты меняются сотни файлов")));
    m_watch->setObjectName(QStringLiteral("ransomWatch"));
    m_dismissRansom = new QPushButton(localized(QStringLiteral("Проверил — всё в порядке")));
    m_dismissRansom->setObjectName(QStringLiteral("dismissRansom"));
    ransomColumn->addWidget(m_watch);
    // Left alignment keeps the button at its natural width instead of stretching it across the
    // card.
    ransomColumn->addWidget(m_dismissRansom, 0, Qt::AlignLeft);
    column->addWidget(card(ransom, localized(QStringLiteral("Защита от вирусов-шифровальщиков")), 8));

    // 3. Recovery key.
    auto* key = new QWidget;
    auto* keyRow = line(key);
    const KeyButtonFactory& factory = keyButtonFactory();
    QWidget* keyButton = factory ? factory() : keyButtonStandIn();
    // Adding the widget to the row also gives it a parent, so it is destroyed together with the
    // card.
    keyRow->addWidget(keyButton);
    keyRow->addStretch(1);
    column->addWidget(card(key, localized(QStringLiteral("Ключ восстановления")), 8));

    // 4. Integrity check.
    auto* check = new QWidget;
    auto* checkRow = line(check);
    m_checkMark = new SymbolLabel(QStringLiteral("checkmark.seal.fill"), 18, Ink::secondary);
    m_checkMark->setObjectName(QStringLiteral("checkMark"));
    m_lastCheck = new InkLabel;
    m_lastCheck->setObjectName(QStringLiteral("lastCheck"));
    m_verify = new QPushButton(localized(QStringLiteral("Проверить копии сейчас")));
    m_verify->setObjectName(QStringLiteral("verify"));
    checkRow->addWidget(m_checkMark);
    checkRow->addWidget(m_lastCheck);
    checkRow->addStretch(1);
    checkRow->addWidget(m_verify);
    column->addWidget(card(check, localized(QStringLiteral("Проверка целостности")), 8));

    // 5. Two-factor sign-in.
    auto* twoFactor = new QWidget;
    auto* twoFactorColumn = stack(twoFactor, 6);
    twoFactorColumn->addWidget(
        new InkLabel(localized(QStringLiteral("Включите 2FA и проверяйте раз в 3 месяца:"))));
    for (const SecurityModel::Link& link : SecurityModel::links())
        twoFactorColumn->addWidget(pageLink(link), 0, Qt::AlignLeft);
    auto* reviewRow = new QHBoxLayout;
    reviewRow->setSpacing(8);
    // Not a member, unlike the other action buttons, because refresh() has nothing to change on
    // it.
    auto* review = new QPushButton(localized(QStringLiteral("Отметить: проверено")));
    review->setObjectName(QStringLiteral("markReviewed"));
    // The button does not grow past its size hint, which leaves the rest of the row to the date.
    review->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    m_reviewed = new InkLabel({}, TextStyle::body, Ink::secondary);
    m_reviewed->setObjectName(QStringLiteral("reviewed"));
    reviewRow->addWidget(review);
    reviewRow->addWidget(m_reviewed, 1);
    twoFactorColumn->addLayout(reviewRow);
    column->addWidget(card(twoFactor, localized(QStringLiteral("Двухэтапный вход (2FA)")), 8));
    // Takes up the spare height, so the cards stay at the top of a tall window.
    column->addStretch(1);

    connect(m_scan, &QPushButton::clicked, m_model, &SecurityModel::scan);
    // toggled also fires when code sets the box, which is why refresh() blocks it.
    connect(m_watch, &QCheckBox::toggled, m_model, &SecurityModel::setRansomWatch);
    connect(m_dismissRansom, &QPushButton::clicked, m_model, &SecurityModel::dismissRansomAlarms);
    connect(m_verify, &QPushButton::clicked, m_model, &SecurityModel::verify);
    connect(review, &QPushButton::clicked, m_model, &SecurityModel::markReviewed);
    connect(m_model, &SecurityModel::changed, this, &SecurityView::refresh);
    // Relative dates grow old without any signal, so the texts are renewed on a timer too.
    everyMinute(this, [this] { refresh(); });
    refresh();
}

// Sets each changing part from the current settings, so it does not matter which signal or tick
// caused the call.
void SecurityView::refresh() {
    const Settings& settings = Engine::shared().settings();
    m_noAlerts->setVisible(settings.alerts.isEmpty());
    // One selectable text per alert, in order.
    LMLayout::clear(m_alertList);
    // Reminders are merged here: one alarm and two reminders give two labels. A list that is not
    // empty still yields at least one, so the calm row and the labels do not appear together, nor
    // are both missing.
    for (const QString& alert : SecurityModel::shownAlerts(settings.alerts)) {
        auto* text = new InkLabel(alert);
        text->setObjectName(QStringLiteral("alert"));
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_alertList->addWidget(text);
    }
    m_scan->setText(m_model->scanning() ? localized(QStringLiteral("Проверка…"))
                                        : localized(QStringLiteral("Проверить сейчас")));
    // Matches the guard in SecurityModel::scan(), which ignores a second start.
    m_scan->setEnabled(!m_model->scanning());
    m_scanCaption->setText(m_model->scanCaption());
    {
        // Without the blocker, setChecked() would send toggled to setRansomWatch(), and a mere
        // redraw would write the settings again.
        const QSignalBlocker block(m_watch);
        m_watch->setChecked(settings.ransomWatch);
    }
    m_dismissRansom->setVisible(m_model->hasRansomAlarm());
    const SecurityModel::CheckMark mark = SecurityModel::checkMark(settings.lastCheckOK);
    // The colour carries the result, as a good check and a missing one have the same symbol. A
    // check that has not run falls through to the secondary ink.
    const Ink ink = mark.tone == SecurityModel::CheckTone::good  ? Ink::green
                    : mark.tone == SecurityModel::CheckTone::bad ? Ink::red
                                                                 : Ink::secondary;
    m_checkMark->setSymbol(mark.symbol, ink);
    m_lastCheck->setText(relativeDate(settings.lastCheck));
    // The engine's runningChanged arrives here through the model's changed, so the button comes
    // back by itself when the work ends.
    m_verify->setEnabled(!Engine::shared().running());
    const std::optional<QString> reviewed = m_model->reviewedText();
    // Before the first review there is no text, and the label is hidden and emptied.
    m_reviewed->setVisible(reviewed.has_value());
    m_reviewed->setText(reviewed.value_or(QString()));
}
