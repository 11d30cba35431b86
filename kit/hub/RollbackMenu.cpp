/*
 * Lists an app's backups in a menu and asks before rolling back to one. refresh rebuilds the menu,
 * and picking a backup there leads to confirmAndRollback, which shows the box built by
 * rollbackAlert and calls rollback only when the confirming button was clicked. Asking does not
 * block: the answer arrives through the box's finished signal.
 */
#include "kit/hub/RollbackMenu.h"

#include "kit/basics/Strings.h"
#include "platform/FileReveal.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace {

// A title shown as it is: an "&" would otherwise mark a shortcut letter.
QString plain(QString text) {
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

} // namespace

namespace LMAppBackups {

QMessageBox* rollbackAlert(const QString& app, const Item& item, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("rollbackAlert"));
    box->setIcon(QMessageBox::Question);
    box->setWindowTitle(app);
    // Without this Qt guesses the format, and an app name or version that looks like markup would
    // be rendered instead of shown.
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Откатить «") + app + QStringLiteral("» к версии ") +
                 shownVersion(item.version) + QStringLiteral("?"));
    box->setInformativeText(
        QStringLiteral("Программа закроется и откроется снова. Текущая версия сохранится — к "
                       "ней можно вернуться тем же меню."));
    QPushButton* confirm = box->addButton(QStringLiteral("Откатить"), QMessageBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("rollbackConfirm"));
    box->addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole)
        ->setObjectName(QStringLiteral("rollbackCancel"));
    box->setDefaultButton(confirm);
    return box;
}

void confirmAndRollback(const QString& app, const Item& item, Done done) {
    QMessageBox* box = rollbackAlert(app, item);
    // The box is made without a parent here, so closing it is what frees it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Over every other program's windows, as a question the person must answer now.
    box->setWindowFlag(Qt::WindowStaysOnTopHint);
    box->setWindowModality(Qt::ApplicationModal);
    // Everything is captured by value, since this function returns while the box is still open.
    // Closing the box without a click on the named button, by Escape for instance, starts nothing.
    QObject::connect(box, &QMessageBox::finished, box, [box, app, item, done = std::move(done)] {
        if (box->clickedButton() == box->findChild<QPushButton*>(QStringLiteral("rollbackConfirm")))
            rollback(app, item, done);
    });
    box->show();
    box->raise();
    box->activateWindow();
}

} // namespace LMAppBackups

LMRollbackMenu::LMRollbackMenu(const QString& appName, LMAppBackups::Done done, QWidget* parent)
    : QMenu(parent)
    , m_app(appName)
    , m_done(std::move(done)) {
    connect(this, &QMenu::aboutToShow, this, &LMRollbackMenu::refresh);
    refresh();
}

void LMRollbackMenu::refresh() {
    // clear() drops a submenu's action but leaves the submenu itself a child of this menu, so
    // without this step each refresh would leave one more behind. It must come first, while
    // actions() still lists them.
    for (QAction* action : actions())
        if (QMenu* sub = action->menu()) sub->deleteLater();
    clear();
    const QString root = LMAppBackups::root();
    const QList<LMAppBackups::Item> items = LMAppBackups::list(m_app, root);
    if (items.isEmpty()) {
        addAction(LM::t(QStringLiteral("rollback.none")))->setEnabled(false);
        return;
    }
    QMenu* backups = addMenu(LM::t(QStringLiteral("rollback.menu")));
    backups->setObjectName(QStringLiteral("rollbackBackups"));
    for (const LMAppBackups::Item& item : items)
        connect(backups->addAction(plain(LMAppBackups::title(item))), &QAction::triggered, this,
                [this, item] { LMAppBackups::confirmAndRollback(m_app, item, m_done); });
    backups->addSeparator();
    const QString folder = root + QLatin1Char('/') + m_app;
    connect(backups->addAction(LM::t(QStringLiteral("rollback.reveal"))), &QAction::triggered, this,
            [folder] { FileReveal::show(folder); });
}
