/*
 * Edits a login in a modal form whose model holds a separate copy. A change in any input runs
 * take(), which copies the whole form into the model, and refresh() then updates the weak-password
 * tip, the save button and the error line. save() writes to the vault and closes only on success;
 * reject() gives up the edit. Between them they report the outcome to the callback at most once.
 */
#include "app/passwords/LoginEditor.h"

#include "app/common/L10n.h"
#include "app/ui/ViewParts.h"
#include "kit/glass/AccentButton.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>

using ViewParts::Ink;
using ViewParts::TextStyle;

namespace {

QLineEdit* textField(const char* name, const QString& placeholder, const QString& text) {
    auto* line = new QLineEdit(text);
    line->setObjectName(QLatin1String(name));
    line->setPlaceholderText(placeholder);
    line->setClearButtonEnabled(false);
    return line;
}

// The notes field grows from two lines to four as its text needs.
void fitNotes(QPlainTextEdit* notes) {
    // One line of text still gets two, three get three, and nine get four, after which the field
    // scrolls.
    const int lines = std::clamp(notes->document()->lineCount(), 2, 4);
    // Margin and frame count twice, for top and bottom. With a spacing of 16, two lines, a margin
    // of 4 and a frame of 1, the height is 32 + 8 + 2 = 42.
    const int height = notes->fontMetrics().lineSpacing() * lines +
                       2 * int(notes->document()->documentMargin()) + 2 * notes->frameWidth();
    notes->setFixedHeight(height);
}

} // namespace

// The vault is kept by reference and has to outlive the sheet; `done` may be empty.
LoginEditor::LoginEditor(const Login& login, std::function<void(bool)> done, PasswordVault& vault,
                         QWidget* parent)
    : QDialog(parent)
    , m_model(login)
    , m_done(std::move(done))
    , m_vault(vault) {
    setModal(true);
    setWindowTitle(localized(QStringLiteral("Запись пароля")));
    setFixedWidth(440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    column->addWidget(new InkLabel(localized(QStringLiteral("Запись пароля")), TextStyle::headline));
    m_title = textField("title", localized(QStringLiteral("Название (например, Почта)")), login.title);
    column->addWidget(m_title);
    m_domain =
        textField("domain", localized(QStringLiteral("Сайт или приложение (example.com)")), login.domain);
    column->addWidget(m_domain);
    m_username = textField("username", localized(QStringLiteral("Логин или почта")), login.username);
    column->addWidget(m_username);

    auto* secret = new QHBoxLayout;
    m_password = textField("password", localized(QStringLiteral("Пароль")), login.password);
    m_password->setEchoMode(QLineEdit::Password);
    secret->addWidget(m_password, 1);
    m_generate = new QPushButton(localized(QStringLiteral("Сгенерировать")));
    m_generate->setObjectName(QStringLiteral("generate"));
    connect(m_generate, &QPushButton::clicked, this, [this] {
        m_model.generate();
        // Setting the text fires textChanged, so take() runs and refreshes the tip and the save
        // button without a call here.
        m_password->setText(m_model.login().password);
    });
    secret->addWidget(m_generate);
    column->addLayout(secret);

    m_weak =
        new InkLabel(localized(QStringLiteral("Слабый пароль: его легко подобрать. Нажмите «Сгенерировать» и "
                                              "смените его на сайте.")),
                     TextStyle::caption, Ink::orange);
    m_weak->setObjectName(QStringLiteral("weak"));
    m_weak->setWordWrap(true);
    column->addWidget(m_weak);

    m_notes = new QPlainTextEdit(login.notes);
    m_notes->setObjectName(QStringLiteral("notes"));
    m_notes->setPlaceholderText(localized(QStringLiteral("Заметки")));
    // Tab moves on to the next control instead of typing a tab into the notes.
    m_notes->setTabChangesFocus(true);
    column->addWidget(m_notes);

    m_error = new InkLabel(QString(), TextStyle::caption, Ink::red);
    m_error->setObjectName(QStringLiteral("error"));
    m_error->setWordWrap(true);
    column->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(localized(QStringLiteral("Отмена")));
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &LoginEditor::reject);
    buttons->addWidget(m_cancel);
    m_save = new AccentButton(localized(QStringLiteral("Сохранить")));
    m_save->setObjectName(QStringLiteral("save"));
    // Enter in a one-line field then presses this button, while Cancel has given up its
    // auto-default role.
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, &LoginEditor::save);
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    // Connected after every input exists and is filled: take() reads all five, and an earlier
    // signal would reach null pointers.
    for (QLineEdit* line : {m_title, m_domain, m_username, m_password})
        connect(line, &QLineEdit::textChanged, this, &LoginEditor::take);
    connect(m_notes, &QPlainTextEdit::textChanged, this, &LoginEditor::take);
    refresh();
}

// Copies all the inputs whichever one changed. The login's id is not touched, so a save still
// concerns the same login.
void LoginEditor::take() {
    Login& login = m_model.login();
    login.title = m_title->text();
    login.domain = m_domain->text();
    login.username = m_username->text();
    login.password = m_password->text();
    login.notes = m_notes->toPlainText();
    refresh();
}

void LoginEditor::refresh() {
    m_weak->setVisible(m_model.weakTip());
    m_save->setEnabled(m_model.canSave());
    m_error->setVisible(m_model.error().has_value());
    m_error->setText(m_model.error().value_or(QString()));
    fitNotes(m_notes);
}

void LoginEditor::save() {
    // Checked again here, so the rule holds even if save() is reached without the button.
    if (!m_model.canSave()) return;
    if (!m_model.save(m_vault)) {
        // The sheet stays open with its input intact and shows the model's error, so the user can
        // try again.
        refresh();
        return;
    }
    // Set before the callback runs, so a reject() from inside it cannot report a cancel as well.
    m_reported = true;
    if (m_done) m_done(true);
    accept();
}

// Cancel, Escape and closing the window all end here. The flag keeps a second call from reporting
// again.
void LoginEditor::reject() {
    if (!m_reported) {
        m_reported = true;
        if (m_done) m_done(false);
    }
    QDialog::reject();
}
