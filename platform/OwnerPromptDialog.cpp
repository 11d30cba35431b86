#include "platform/OwnerPromptDialog.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace OwnerPromptDialog {

namespace {

constexpr int minimumWidth = 380;
// The window manager's buttons and margins beside the title.
constexpr int titleRoom = 160;

// The prompts that are up, for cancelAll.
QList<QPointer<QDialog>>& shown() {
    static QList<QPointer<QDialog>> dialogs;
    return dialogs;
}

QCoro::Task<OwnerAuth::Reply> ask(OwnerAuth::PromptTexts texts, OwnerAuth::Request request) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        co_return OwnerAuth::Reply{std::nullopt, texts.noWindow};

    const auto dialog = std::make_unique<QDialog>();
    dialog->setObjectName(QStringLiteral("ownerPrompt"));
    dialog->setWindowTitle(texts.title);
    dialog->setWindowModality(Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(dialog.get());

    auto* reason = new QLabel(request.reason, dialog.get());
    reason->setWordWrap(true);
    QFont bold = reason->font();
    bold.setBold(true);
    reason->setFont(bold);
    layout->addWidget(reason);

    if (request.retry) {
        auto* wrong = new QLabel(texts.wrong, dialog.get());
        wrong->setObjectName(QStringLiteral("wrong"));
        wrong->setStyleSheet(QStringLiteral("color: #D70015;"));
        layout->addWidget(wrong);
    }

    auto* label = new QLabel(texts.password.arg(request.user), dialog.get());
    auto* password = new QLineEdit(dialog.get());
    password->setObjectName(QStringLiteral("password"));
    password->setEchoMode(QLineEdit::Password);
    label->setBuddy(password);
    layout->addWidget(label);
    layout->addWidget(password);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog.get());
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.get(), &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.get(), &QDialog::reject);
    layout->addWidget(buttons);

    // The window manager draws the title beside its own buttons and cuts what does not fit; the
    // prompt is as wide as its title needs, with room for those buttons, and never narrow for its text.
    const QFontMetrics titleFont(QFontDatabase::systemFont(QFontDatabase::TitleFont));
    dialog->setMinimumWidth(qMax(minimumWidth, titleFont.horizontalAdvance(texts.title) + titleRoom));

    password->setFocus();
    // Not open(): it turns the dialog window-modal, which without a parent window blocks nothing.
    dialog->show();
    shown().append(QPointer<QDialog>(dialog.get()));
    const int result = co_await qCoro(dialog.get(), &QDialog::finished);
    shown().removeAll(QPointer<QDialog>(dialog.get()));
    if (result != QDialog::Accepted) co_return OwnerAuth::Reply{std::nullopt, {}};
    OwnerAuth::Reply reply{password->text(), {}};
    password->clear();
    co_return reply;
}

} // namespace

void cancelAll() {
    // A copy: each reject resumes its prompt, which takes itself off the list.
    const QList<QPointer<QDialog>> dialogs = shown();
    for (const QPointer<QDialog>& dialog : dialogs)
        if (dialog) dialog->reject();
}

OwnerAuth::Prompt prompt(OwnerAuth::PromptTexts texts) {
    // Not a coroutine itself: the texts travel into the coroutine's own frame by value.
    return [texts = std::move(texts)](OwnerAuth::Request request) { return ask(texts, std::move(request)); };
}

} // namespace OwnerPromptDialog
