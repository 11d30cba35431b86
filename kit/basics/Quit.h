#pragma once

#include <QFlags>
#include <QString>

class QAction;
class QObject;

// A quit that always ends the process: the application is asked to quit, and two seconds later the
// process ends whatever its quit handlers decided.
namespace LMQuit {

// The keyboard's modifier keys, named as on the desktop where the quit key is Command-Q. On Linux
// the Ctrl key plays Command's part, Meta plays Control's and Alt plays Option's.
enum class Modifier {
    command = 0x01,
    shift = 0x02,
    control = 0x04,
    option = 0x08,
    capsLock = 0x10,
    function = 0x20,
    numericPad = 0x40,
    help = 0x80,
};
Q_DECLARE_FLAGS(Modifiers, Modifier)

bool isQuitting();
bool shortcutInstalled();

// On the main thread. Starts quitting once; later calls do nothing.
void quit();
// Catches the quit key in every window of the application, once.
void installShortcut();
// Exactly Command (nothing else held) with the characters "q" in either case.
bool isQuitKey(Modifiers modifiers, const QString* chars);
// A new "Quit" action with the quit key as shortcut; triggering it quits.
QAction* menuItem(const QString& title, QObject* parent = nullptr);

} // namespace LMQuit

Q_DECLARE_OPERATORS_FOR_FLAGS(LMQuit::Modifiers)
