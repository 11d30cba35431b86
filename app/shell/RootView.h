#pragma once

#include "app/common/Nav.h"

#include <QWidget>

#include <optional>

class AuroraBackground;
class QListWidget;

// The main window's root: the aurora behind one of three things, onboarding until setup is done, the
// lock screen while the window is locked, or the sidebar of tabs beside the chosen tab's screen. It
// follows the engine's settings and the shared navigation; each screen is built anew when shown.
class RootView final : public QWidget {
    Q_OBJECT
public:
    enum class State { onboarding, locked, split };
    // Before setup is done the lock is not looked at.
    static State stateFor(bool setupDone, bool locked);

    explicit RootView(QWidget* parent = nullptr);

    State state() const { return *m_state; }
    // The screen on show: onboarding, the lock screen, or the tab's screen.
    QWidget* page() const { return m_page; }
    // The tabs' list; null outside the split view.
    QListWidget* sidebar() const { return m_sidebar; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    QWidget* lockScreen();
    QWidget* splitView();
    void showTab(Tab tab);
    void tintSymbols();

    AuroraBackground* m_aurora;
    std::optional<State> m_state;
    QWidget* m_content = nullptr;
    QWidget* m_page = nullptr;
    QListWidget* m_sidebar = nullptr;
    QWidget* m_detail = nullptr;
    std::optional<Tab> m_shownTab;
};
