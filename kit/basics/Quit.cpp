/*
 * Ends the process on request, from the quit key or from a menu action. An event filter on the
 * application turns a key press into a modifier set and a character, which isQuitKey() judges; a
 * match, like a triggered action, goes to quit(). Should both routes catch one press, the second
 * call does nothing.
 */
#include "kit/basics/Quit.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

bool g_quitting = false;
QObject* g_monitor = nullptr;

// X11's lock-key bit in a key event's native modifier state.
constexpr quint32 kX11LockMask = 0x02;

LMQuit::Modifiers modifiersOf(const QKeyEvent& event) {
    LMQuit::Modifiers m;
    const Qt::KeyboardModifiers q = event.modifiers();
    if (q & Qt::ControlModifier) m |= LMQuit::Modifier::command;
    if (q & Qt::ShiftModifier) m |= LMQuit::Modifier::shift;
    if (q & Qt::MetaModifier) m |= LMQuit::Modifier::control;
    if (q & (Qt::AltModifier | Qt::GroupSwitchModifier)) m |= LMQuit::Modifier::option;
    if (q & Qt::KeypadModifier) m |= LMQuit::Modifier::numericPad;
    if (QGuiApplication::platformName() == QLatin1String("xcb") && (event.nativeModifiers() & kX11LockMask))
        m |= LMQuit::Modifier::capsLock;
    return m;
}

// The key's characters without modifiers: the letter on the key.
QString charactersIgnoringModifiers(const QKeyEvent& event) {
    const int key = event.key();
    // With Ctrl held, text() may be a control character, so letters come from the key code: Key_Q
    // is 16 past Key_A, which gives "q".
    if (key >= Qt::Key_A && key <= Qt::Key_Z) return QString(QChar(u'a' + (key - Qt::Key_A)));
    return event.text();
}

class QuitKeyMonitor final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<const QKeyEvent*>(event);
            const QString chars = charactersIgnoringModifiers(*key);
            if (LMQuit::isQuitKey(modifiersOf(*key), &chars)) {
                LMQuit::quit();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

namespace LMQuit {

bool isQuitting() {
    return g_quitting;
}

bool shortcutInstalled() {
    return g_monitor != nullptr;
}

void quit() {
    if (g_quitting) return;
    // Set before the application is asked, so that a quit handler calling quit() again returns at
    // once and starts no second timer.
    g_quitting = true;
    QCoreApplication::quit();
    // However the application's quit handlers decide, the process ends.
    QTimer::singleShot(2000, [] {
        // _exit() runs no destructors or exit handlers and flushes no stdio, so buffered output is
        // written out first.
        std::fflush(nullptr);
        _exit(0);
    });
}

void installShortcut() {
    if (g_monitor != nullptr || QCoreApplication::instance() == nullptr) return;
    // The application owns the filter, which sees events before the objects they are meant for.
    g_monitor = new QuitKeyMonitor(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(g_monitor);
}

bool isQuitKey(Modifiers modifiers, const QString* chars) {
    // The sets must be equal: Ctrl+Shift+Q gives 0x01 | 0x02 = 0x03, not 0x01, and is no quit key.
    return modifiers == Modifier::command && chars != nullptr && chars->toLower() == QLatin1String("q");
}

QAction* menuItem(const QString& title, QObject* parent) {
    auto* action = new QAction(title, parent);
    // Ctrl+Q here; Qt draws and matches it as Command-Q on a Mac.
    action->setShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_Q));
    QObject::connect(action, &QAction::triggered, [] { LMQuit::quit(); });
    return action;
}

} // namespace LMQuit
