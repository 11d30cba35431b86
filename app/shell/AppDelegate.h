#pragma once

#include "app/common/Nav.h"
#include "app/shell/IdleLock.h"
#include "app/shell/MainWindow.h"
#include "app/shell/Menus.h"

#include <QObject>

#include <QCoro/QCoroTask>

#include <memory>

class ClockTimer;
class QMenu;
class QSystemTrayIcon;

// The menu-bar application: the status item with its menu, the one main window, the timers and the
// idle lock. Made once by the program entry; `launch` starts it all. Main thread.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // The launch sequence. A second copy of the program brings this one forward and ends inside it.
    void launch();
    // The kit's texts and Qt's own (the file dialogs, the standard buttons, the text fields' menus) in
    // the interface language: Russian through the translations of Qt beside the library, English as
    // Qt has them. False when a Russian interface found no translations; Qt's texts then stay English.
    static bool useInterfaceLanguage(bool russian);

    // Opens the window on `tab`, first asking the owner when setup is done and the window is locked.
    // Returns at once.
    void open(Tab tab);
    // The same, for callers that wait: false when the owner refused and nothing changed.
    [[nodiscard]] QCoro::Task<bool> openWindow(Tab tab);

    // Runs one menu entry's action.
    void perform(MenuAction action);
    // Fills `menu` from the status menu's model; Ctrl plus an entry's key chooses it.
    void fillMenu(QMenu& menu, const QList<MenuEntry>& entries);

    // The status item's picture and tooltip from the engine's state.
    void refreshIcon();

    MainWindow* window() const { return m_window.get(); }
    QSystemTrayIcon* item() const { return m_item; }
    QMenu* menu() const { return m_menu.get(); }
    IdleLock& idleLock() const { return *m_idle; }

    // The window's events.
    void windowWillClose();
    void windowDidMiniaturize();
    void applicationDidResignActive();
    // Another launch of the program: the window comes back on its last tab.
    void reopen();

private:
    WindowState windowState() const;

    std::unique_ptr<MainWindow> m_window;
    IdleLock* m_idle;
    QSystemTrayIcon* m_item;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<ClockTimer> m_iconTimer;
    std::unique_ptr<ClockTimer> m_openTimer;
};
