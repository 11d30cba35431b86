/*
 * Builds the settings form once, in the constructor, and afterwards only brings its widgets in
 * line with the stored state. A user's edit goes from a widget's signal to a SettingsModel setter;
 * the model's changed signal then runs refresh, which reads the settings, the login item and the
 * token back into the widgets. That return path must not count as another edit, so it relies on
 * blocked signals, on handlers that ignore unchecking and on signals that only typing triggers.
 */
#include "app/settings/SettingsView.h"

#include "app/backup/Engine.h"
#include "app/common/L10n.h"
#include "app/settings/SettingsModel.h"
#include "app/ui/ScreenParts.h"
#include "kit/glass/GlassLookSettings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace ScreenParts;
using ViewParts::Ink;
using ViewParts::TextStyle;

namespace {

QLabel* sectionHeader(const QString& text) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// A section: its header over a glass card whose rows the caller adds to the returned column.
QVBoxLayout* section(QVBoxLayout* form, const QString& header) {
    // The gap is left out only in a form that is still empty; the screen's heading is already
    // there, so the first section gets one as well.
    if (form->count() > 0) form->addSpacing(10);
    form->addWidget(sectionHeader(header));
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(4, 4, 4, 4);
    rows->setSpacing(10);
    form->addWidget(card(content, std::nullopt, 10));
    return rows;
}

InkLabel* note(const QString& text, bool caption) {
    auto* label = new InkLabel(text, caption ? TextStyle::caption : TextStyle::body, Ink::secondary);
    label->setWordWrap(true);
    return label;
}

// Sets the button without emitting its toggled. Otherwise a refresh would call the setter it is
// answering: after a refused login registration, unchecking the box would go on to unregister the
// app.
void setCheckedQuietly(QAbstractButton* button, bool on) {
    const QSignalBlocker block(button);
    button->setChecked(on);
}

} // namespace

// Lays out the rows first, connects them next and calls refresh last, because refresh uses the
// member widgets and their pointers are unset until created here. The model is a child of the view
// and is deleted with it.
SettingsView::SettingsView(QWidget* parent)
    : QWidget(parent)
    , m_model(new SettingsModel(this)) {
    QWidget* content = scrollingContent(this, false);
    auto* form = new QVBoxLayout(content);
    form->setContentsMargins(10, 10, 10, 10);
    form->setSpacing(8);
    form->addWidget(heading(localized(QStringLiteral("Настройки"))));

    // Appearance.
    QVBoxLayout* look = section(form, localized(QStringLiteral("Оформление")));
    look->addWidget(new GlassLookSettings);
    look->addWidget(
        note(localized(QStringLiteral("Пресет «Стекло» — прозрачное окно, «Сплошной» — без прозрачности.")),
             true));

    // Schedule.
    QVBoxLayout* schedule = section(form, localized(QStringLiteral("Расписание")));
    m_login = new QCheckBox(localized(QStringLiteral("Запускать при входе в Мак")));
    m_login->setObjectName(QStringLiteral("login"));
    schedule->addWidget(m_login);
    schedule->addWidget(note(localized(QStringLiteral("Код (каждые 2 часа)")) + QStringLiteral(" · ") +
                                 localized(QStringLiteral("Файлы (раз в сутки)")),
                             false));
    m_power = new QCheckBox(localized(QStringLiteral("Только на зарядке")));
    m_power->setObjectName(QStringLiteral("onlyOnPower"));
    m_wifi = new QCheckBox(localized(QStringLiteral("Только по Wi-Fi")));
    m_wifi->setObjectName(QStringLiteral("onlyOnWiFi"));
    schedule->addWidget(m_power);
    schedule->addWidget(m_wifi);
    schedule->addWidget(note(localized(QStringLiteral("Хранение: 14 дней, 8 недель, 12 месяцев")), false));

    // Lock.
    QVBoxLayout* lock = section(form, localized(QStringLiteral("Замок Touch ID")));
    m_always = new QRadioButton(localized(QStringLiteral("При каждом открытии")));
    m_always->setObjectName(QStringLiteral("lockAlways"));
    // Has no text yet: its words contain the current minutes, so refresh writes them.
    m_idle = new QRadioButton;
    m_idle->setObjectName(QStringLiteral("lockIdle"));
    auto* modes = new QButtonGroup(this);
    modes->addButton(m_always);
    modes->addButton(m_idle);
    m_minutes = new QSpinBox;
    m_minutes->setObjectName(QStringLiteral("lockMinutes"));
    // A new spin box holds 0, so this range moves it to 1 and emits valueChanged. The connection
    // to setLockMinutes has to come later, or merely building the screen would store 1 minute.
    m_minutes->setRange(SettingsModel::minMinutes, SettingsModel::maxMinutes);
    m_minutes->setSingleStep(1);
    auto* idleRow = new QHBoxLayout;
    idleRow->setSpacing(8);
    idleRow->addWidget(m_idle);
    idleRow->addWidget(m_minutes);
    idleRow->addStretch(1);
    lock->addWidget(m_always);
    lock->addLayout(idleRow);
    lock->addWidget(note(localized(QStringLiteral("Вход паролем Мака, если Touch ID не сработал")), true));

    // Telegram.
    QVBoxLayout* telegram = section(form, localized(QStringLiteral("Уведомления в Telegram")));
    // A widget of its own rather than a bare layout, so that refresh can hide the row as a whole;
    // the entry row is built likewise.
    m_storedRow = new QWidget;
    auto* stored = new QHBoxLayout(m_storedRow);
    stored->setContentsMargins(0, 0, 0, 0);
    stored->addWidget(new SymbolLabel(QStringLiteral("key.fill"), 18, Ink::green));
    auto* storedText =
        new InkLabel(localized(QStringLiteral("Ключ сохранён в Связке ключей")), TextStyle::body, Ink::green);
    stored->addWidget(storedText);
    auto* remove = new QPushButton(localized(QStringLiteral("Удалить")));
    remove->setObjectName(QStringLiteral("removeToken"));
    remove->setFlat(true);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setStyleSheet(
        QStringLiteral("QPushButton { color: palette(link); border: none; padding: 1px 4px; }"));
    stored->addWidget(remove);
    stored->addStretch(1);
    // The fields keep their titles once filled, when their placeholders are gone.
    telegram->addWidget(note(localized(QStringLiteral("Токен бота")), false));
    telegram->addWidget(m_storedRow);
    m_entryRow = new QWidget;
    auto* entry = new QHBoxLayout(m_entryRow);
    entry->setContentsMargins(0, 0, 0, 0);
    m_token = new QLineEdit;
    m_token->setObjectName(QStringLiteral("token"));
    m_token->setEchoMode(QLineEdit::Password);
    m_token->setPlaceholderText(localized(QStringLiteral("Токен бота")));
    m_token->setAccessibleName(m_token->placeholderText());
    m_save = new QPushButton(localized(QStringLiteral("Сохранить")));
    m_save->setObjectName(QStringLiteral("saveToken"));
    entry->addWidget(m_token, 1);
    entry->addWidget(m_save);
    telegram->addWidget(m_entryRow);
    m_chat = new QLineEdit;
    m_chat->setObjectName(QStringLiteral("chatId"));
    m_chat->setPlaceholderText(localized(QStringLiteral("ID чата")));
    m_chat->setAccessibleName(m_chat->placeholderText());
    telegram->addWidget(note(localized(QStringLiteral("ID чата")), false));
    telegram->addWidget(m_chat);
    auto* sendRow = new QHBoxLayout;
    auto* send = new QPushButton(localized(QStringLiteral("Отправить проверку")));
    send->setObjectName(QStringLiteral("sendTest"));
    m_sent = new InkLabel;
    m_sent->setObjectName(QStringLiteral("sent"));
    sendRow->addWidget(send);
    sendRow->addWidget(m_sent);
    sendRow->addStretch(1);
    telegram->addLayout(sendRow);
    form->addStretch(1);

    connect(m_login, &QCheckBox::toggled, m_model, &SettingsModel::setLoginEnabled);
    connect(m_power, &QCheckBox::toggled, m_model, &SettingsModel::setOnlyOnPower);
    connect(m_wifi, &QCheckBox::toggled, m_model, &SettingsModel::setOnlyOnWiFi);
    // The radio buttons exclude each other, so one choice makes both emit toggled. Acting only on
    // the one switched on gives a single assignment. It also ignores the toggled(false) that
    // refresh sets off: checking one button quietly still unchecks the other, whose signals are
    // not blocked at that moment.
    connect(m_always, &QRadioButton::toggled, this, [this](bool on) {
        if (on) m_model->setLockMode(LockMode::always);
    });
    connect(m_idle, &QRadioButton::toggled, this, [this](bool on) {
        if (on) m_model->setLockMode(LockMode::idle);
    });
    connect(m_minutes, &QSpinBox::valueChanged, m_model, &SettingsModel::setLockMinutes);
    connect(m_token, &QLineEdit::textChanged, this,
            [this] { m_save->setEnabled(!m_token->text().isEmpty()); });
    connect(m_save, &QPushButton::clicked, this, [this] {
        const QString typed = m_token->text();
        // The field gives the token up before anything else happens.
        m_token->clear();
        m_model->saveToken(typed);
    });
    connect(remove, &QPushButton::clicked, m_model, &SettingsModel::removeToken);
    // textEdited comes from the user's editing, not from setText, so filling the field in refresh
    // stores nothing.
    connect(m_chat, &QLineEdit::textEdited, m_model, &SettingsModel::setChatId);
    connect(send, &QPushButton::clicked, m_model, &SettingsModel::sendTest);
    connect(m_model, &SettingsModel::changed, this, &SettingsView::refresh);
    refresh();
}

// Can run inside a widget's own signal, since setLoginEnabled emits changed before it returns; it
// must therefore only show state and never store any.
void SettingsView::refresh() {
    const Settings& settings = Engine::shared().settings();
    setCheckedQuietly(m_login, m_model->loginEnabled());
    setCheckedQuietly(m_power, settings.onlyOnPower);
    setCheckedQuietly(m_wifi, settings.onlyOnWiFi);
    setCheckedQuietly(m_always, settings.lockMode == LockMode::always);
    setCheckedQuietly(m_idle, settings.lockMode == LockMode::idle);
    m_idle->setText(m_model->idleOptionText());
    m_minutes->setVisible(settings.lockMode == LockMode::idle);
    {
        const QSignalBlocker block(m_minutes);
        m_minutes->setValue(settings.lockMinutes);
    }
    // Read once and used for both rows, so exactly one of them is shown: the stored note with its
    // delete button, or the entry field.
    const bool stored = m_model->tokenStored();
    m_storedRow->setVisible(stored);
    m_entryRow->setVisible(!stored);
    m_save->setEnabled(!m_token->text().isEmpty());
    // setText moves the cursor to the end. While the user types in the middle of the id the texts
    // already match, and skipping the call keeps the cursor in place.
    if (m_chat->text() != settings.telegramChatId) m_chat->setText(settings.telegramChatId);
    const std::optional<bool>& sent = m_model->sent();
    // No result hides the label, though it still gets the failure text. False shows the model's
    // reason, or the general error when token and chat id were there but the message was not
    // accepted.
    m_sent->setVisible(sent.has_value());
    m_sent->setText(sent.value_or(false)
                        ? localized(QStringLiteral("Отправлено"))
                        : m_model->sendProblem().value_or(localized(QStringLiteral("Ошибка"))));
    m_sent->setInk(sent.value_or(false) ? Ink::green : Ink::red);
}
