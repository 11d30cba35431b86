#pragma once

#include "kit/hub/AppBackups.h"

#include <QMenu>
#include <QString>

class QMessageBox;

namespace LMAppBackups {

// The question before a rollback to `item`, not yet shown: "Откатить" (the default) and "Отмена".
QMessageBox* rollbackAlert(const QString& app, const Item& item, QWidget* parent = nullptr);
// Brings the app forward and asks; "Откатить" rolls back, "Отмена" does nothing and never calls `done`.
// Main thread.
void confirmAndRollback(const QString& app, const Item& item, Done done);

} // namespace LMAppBackups

// The way back to an earlier build of an app, ready to place among its menus. Its content is worked
// out again each time it opens: a disabled line while there are no backups, else a submenu of the
// backups, newest first, each asking before it rolls back, and the backups' folder in the file manager.
class LMRollbackMenu final : public QMenu {
    Q_OBJECT

public:
    LMRollbackMenu(const QString& appName, LMAppBackups::Done done, QWidget* parent = nullptr);

    const QString& appName() const { return m_app; }
    // Lists the backups again; opening the menu does it too.
    void refresh();

private:
    QString m_app;
    LMAppBackups::Done m_done;
};
