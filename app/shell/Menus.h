#pragma once

#include "app/backup/Engine.h"
#include "app/common/Nav.h"
#include "app/common/Settings.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

// The status menu and the dock menu as plain lists, built from one snapshot of the state, so that the
// tray's menu is only drawn from them.

// What the menus are built from, taken once per opening.
struct MenuState {
    Status status = Status::none;
    QString progress;
    bool running = false;
    Settings settings;
    // Helper programs are approved to read environment keys.
    bool bridgeOpen = false;
    QDateTime now;

    // The engine's, the bridge's and the clock's state now.
    static MenuState current();
};

// What an entry does when chosen.
enum class MenuAction {
    none,
    backupNow,
    pauseHour,
    resume,
    verifyNow,
    openPlaces,
    openRestore,
    openPasswords,
    openEnv,
    openDevices,
    openSettings,
    copyNewPassword,
    closeEnv,
    quit,
};

// The tab an entry opens; none for the other actions.
std::optional<Tab> tabOpenedBy(MenuAction action);

struct MenuEntry {
    bool separator = false;
    QString title;
    MenuAction action = MenuAction::none;
    // One character, pressed with Ctrl; empty for none.
    QString key;
    bool enabled = true;
    QString toolTip;

    static MenuEntry line() { return {true, {}, MenuAction::none, {}, true, {}}; }
    bool operator==(const MenuEntry&) const = default;
};

QList<MenuEntry> statusMenu(const MenuState& state);
// The dock's shorter menu. There is no dock here: it is kept for its tests, and its entries are all in
// the status menu.
QList<MenuEntry> dockMenu(const MenuState& state);

// The status in words: "Всё сохранено", "Пауза до 14:30", … in the interface language.
QString statusText(const MenuState& state);
// The status menu's first line: the progress during a run, else the status text.
QString statusLine(const MenuState& state);
// The status item's tooltip: the progress whenever there is one, else the status text.
QString statusToolTip(const MenuState& state);
// The colour of the status item's dot.
QColor statusColour(Status status);
// The dot as the tray shows it: the status's colour, but grey rather than green while an enabled place
// has never had a backup, for nothing is saved there yet.
QColor dotColour(const MenuState& state);
