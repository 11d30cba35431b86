/*
 * Lays out one login and redraws it from a LoginDetailModel. show() and the reveal button change
 * the model and then call refresh(), which rewrites the texts, icon, tips and notes. The copy
 * buttons go through the model, which copies, marks the login as used in the vault and returns a
 * note for the sink. Deleting asks first, in a box that does not block, and reaches the vault only
 * from that box's finished handler. The pane keeps its own login and does not listen to the vault,
 * so changes arrive through show().
 */
#include "app/passwords/LoginDetail.h"

#include "app/common/L10n.h"
#include "app/ui/ViewParts.h"
#include "kit/components/Layouts.h"
#include "kit/glass/AccentButton.h"
#include "platform/Symbols.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

using ViewParts::Ink;
using ViewParts::TextStyle;

namespace {

// A labelled field: the label small and secondary, the value selectable beneath it.
QWidget* field(const QString& label, QWidget* value) {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    // The label is translated here, so callers pass the untranslated text.
    column->addWidget(new InkLabel(localized(label), TextStyle::caption, Ink::secondary));
    column->addWidget(value);
    return box;
}

// Creates the label itself and hands it back through the reference, so a member pointer is set in
// the same call that builds its field.
QWidget* field(const QString& label, InkLabel*& value) {
    value = new InkLabel(QString(), TextStyle::body);
    value->setSelectable();
    value->setWordWrap(true);
    // The cast picks the overload above. Without it the InkLabel pointer would match this function
    // again and recurse without end.
    return field(label, static_cast<QWidget*>(value));
}

} // namespace

// The vault is kept by reference and has to outlive the pane. `note` and `edit` may be empty, as
// both are checked before use; `copy` is not checked.
LoginDetail::LoginDetail(const Login& login, const QList<Advice>& advice, NoteSink note,
                         std::function<void()> edit, PasswordVault& vault, SecretCopy copy, QWidget* parent)
    : QWidget(parent)
    , m_model(login, advice)
    , m_note(std::move(note))
    , m_editAction(std::move(edit))
    , m_vault(vault)
    , m_copy(std::move(copy)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(12);
    m_title = new InkLabel(QString(), TextStyle::title);
    m_title->setWordWrap(true);
    column->addWidget(m_title);
    column->addWidget(field(QStringLiteral("Сайт"), m_domain));

    // Copied into both click handlers, so it outlives the constructor. It reads the login at the
    // time of the click, so after show() it copies from the login now on display.
    const auto copyAction = [this](bool password) {
        const QString value = password ? m_model.login().password : m_model.login().username;
        // Left untranslated: copiedNote() translates it while building the note.
        const QString label = password ? QStringLiteral("Пароль") : QStringLiteral("Логин");
        const QString note = m_model.copy(m_copy, m_vault, value, label);
        if (m_note) m_note(note);
    };

    auto* user = new QHBoxLayout;
    user->addWidget(field(QStringLiteral("Логин"), m_username), 1);
    // The label exists only once field() has run on the line above.
    m_username->setObjectName(QStringLiteral("username"));
    m_copyUsername = new QPushButton(localized(QStringLiteral("Скопировать")));
    m_copyUsername->setObjectName(QStringLiteral("copyUsername"));
    connect(m_copyUsername, &QPushButton::clicked, this, [copyAction] { copyAction(false); });
    user->addWidget(m_copyUsername, 0, Qt::AlignBottom);
    column->addLayout(user);

    auto* secret = new QHBoxLayout;
    // Monospaced, and broken anywhere: a long password has no place to break between words.
    m_password = new WrapText(TextStyle::mono);
    // A WrapText pointer cannot bind to the InkLabel reference overload, so this takes the plain
    // one and m_password has to be created beforehand.
    secret->addWidget(field(QStringLiteral("Пароль"), m_password), 1);
    m_password->setObjectName(QStringLiteral("password"));
    m_reveal = new QPushButton;
    m_reveal->setObjectName(QStringLiteral("reveal"));
    m_reveal->setFlat(true);
    m_reveal->setToolTip(localized(QStringLiteral("Показать пароль")));
    m_reveal->setAccessibleName(localized(QStringLiteral("Показать пароль")));
    connect(m_reveal, &QPushButton::clicked, this, [this] {
        m_model.toggleReveal();
        refresh();
    });
    secret->addWidget(m_reveal, 0, Qt::AlignBottom);
    m_copyPassword = new AccentButton(localized(QStringLiteral("Скопировать")));
    m_copyPassword->setObjectName(QStringLiteral("copyPassword"));
    connect(m_copyPassword, &QPushButton::clicked, this, [copyAction] { copyAction(true); });
    secret->addWidget(m_copyPassword, 0, Qt::AlignBottom);
    column->addLayout(secret);

    m_strength = new InkLabel(QString(), TextStyle::caption, Ink::secondary);
    m_strength->setObjectName(QStringLiteral("strength"));
    column->addWidget(m_strength);
    // Starts empty; refresh() clears and refills it for the login shown.
    m_tips = new QVBoxLayout;
    m_tips->setSpacing(4);
    column->addLayout(m_tips);
    // Keeps the whole box, not just the text, so that refresh() can hide label and value together.
    m_notes = field(QStringLiteral("Заметки"), m_notesText);
    m_notes->setObjectName(QStringLiteral("notes"));
    column->addWidget(m_notes);
    column->addStretch(1);

    auto* actions = new QHBoxLayout;
    m_edit = new QPushButton(localized(QStringLiteral("Изменить")));
    m_edit->setObjectName(QStringLiteral("edit"));
    connect(m_edit, &QPushButton::clicked, this, [this] {
        if (m_editAction) m_editAction();
    });
    actions->addWidget(m_edit);
    actions->addStretch(1);
    m_remove = new QPushButton(localized(QStringLiteral("Удалить")));
    m_remove->setObjectName(QStringLiteral("remove"));
    // Starts from the button's own palette and changes only the text colour, so the other roles
    // stay as they were.
    QPalette destructive = m_remove->palette();
    destructive.setColor(QPalette::ButtonText, ViewParts::color(Ink::red, destructive));
    m_remove->setPalette(destructive);
    connect(m_remove, &QPushButton::clicked, this, &LoginDetail::askDelete);
    actions->addWidget(m_remove);
    column->addLayout(actions);
    refresh();
}

// The model decides whether the password stays revealed: the same id keeps the state, another id
// hides it.
void LoginDetail::show(const Login& login, const QList<Advice>& advice) {
    m_model.show(login, advice);
    refresh();
}

void LoginDetail::refresh() {
    const Login& login = m_model.login();
    m_title->setText(login.title);
    // An empty domain or username shows as a dash instead of a blank line.
    m_domain->setText(LoginDetailModel::shown(login.domain));
    m_username->setText(LoginDetailModel::shown(login.username));
    m_copyUsername->setEnabled(!login.username.isEmpty());
    // While hidden, the widget receives only bullets, so selecting its text cannot give the
    // password away.
    m_password->setText(m_model.password());
    // The icon shows what a click will do: a crossed-out eye while the password is visible, a
    // plain eye while it is hidden.
    m_reveal->setIcon(Symbols::icon(m_model.reveal() ? QStringLiteral("eye.slash") : QStringLiteral("eye"),
                                    ViewParts::color(Ink::secondary, palette())));
    // Measured on the real password even while bullets are shown, so revealing it does not change
    // the figure.
    m_strength->setText(strengthText(login.password));
    m_strength->setInk(LoginDetailModel::orange(login.password) ? Ink::orange : Ink::secondary);

    // The old rows have to go first. With two tips, a click on reveal would otherwise leave four
    // rows.
    LMLayout::clear(m_tips);
    for (const Advice& advice : m_model.advice()) {
        auto* line = new QWidget;
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        row->addWidget(new SymbolLabel(QStringLiteral("lightbulb"), 14, Ink::orange), 0, Qt::AlignTop);
        auto* text = new InkLabel(advice.text(), TextStyle::subheadline, Ink::orange);
        text->setObjectName(QStringLiteral("tip"));
        text->setWordWrap(true);
        row->addWidget(text, 1);
        m_tips->addWidget(line);
    }
    m_notes->setVisible(!login.notes.isEmpty());
    m_notesText->setText(login.notes);
}

void LoginDetail::askDelete() {
    // The model's flag is true from here until the box finishes, whichever way it is answered.
    m_model.setAskDelete(true);
    m_confirm = new QMessageBox(QMessageBox::Warning, localized(QStringLiteral("Удалить запись?")),
                                localized(QStringLiteral("Удалить запись?")), QMessageBox::Cancel, this);
    m_confirm->setObjectName(QStringLiteral("confirmDelete"));
    QPushButton* remove =
        m_confirm->addButton(localized(QStringLiteral("Удалить")), QMessageBox::DestructiveRole);
    m_confirm->button(QMessageBox::Cancel)->setText(localized(QStringLiteral("Отмена")));
    // The box deletes itself on closing, and the QPointer member then turns null instead of
    // dangling.
    m_confirm->setAttribute(Qt::WA_DeleteOnClose);
    // With the pane as context, the handler is dropped if the pane is destroyed first. Cancel and
    // Escape do not match the `remove` button, so only an explicit click on it deletes.
    connect(m_confirm, &QMessageBox::finished, this, [this, remove] {
        const bool confirmed = m_confirm && m_confirm->clickedButton() == remove;
        m_model.setAskDelete(false);
        // Kept last: nothing in the handler touches the pane after the vault has been asked to
        // remove the login.
        if (confirmed) m_model.remove(m_vault);
    });
    // open() returns at once, so the answer is handled in the finished handler and not after this
    // line.
    m_confirm->open();
}
