// A small kit application for the quit tests. Its first argument chooses what it does; it reports
// on standard output and its exit code tells how it ended.
#include "kit/basics/Quit.h"

#include <QAction>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>

#include <cstdio>

namespace {

// Standard output that goes into a pipe is buffered in blocks, so the flush hands over each line
// at once, even if the process later ends without the usual cleanup.
void say(const QByteArray& line) {
    std::fprintf(stdout, "%s\n", line.constData());
    std::fflush(stdout);
}

// Stands for quit handlers that keep the application running.
class RefuseQuit final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Quit) {
            say("quit-request");
            // Returning true stops the event before the application handles it, so a quit request
            // is reported but does not end the event loop.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

class Window final : public QWindow {
protected:
    void keyPressEvent(QKeyEvent*) override { say("window-key"); }
};

void press(QWindow& window, Qt::KeyboardModifiers modifiers) {
    // sendEvent delivers at once, through the application's event filters first and the window
    // last, so the chord's effect can be read right after the call and no keyboard focus is
    // needed.
    QKeyEvent event(QEvent::KeyPress, Qt::Key_Q, modifiers, QStringLiteral("q"));
    QGuiApplication::sendEvent(&window, &event);
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLatin1(argv[1]) : QString();
    RefuseQuit refuse;
    Window window;
    QAction* item = nullptr;

    if (mode == QLatin1String("twice")) {
        app.installEventFilter(&refuse);
        // The zero timer puts the calls inside app.exec(), where there is a running loop to quit.
        QTimer::singleShot(0, [] {
            LMQuit::quit();
            LMQuit::quit();
            say(LMQuit::isQuitting() ? "quitting" : "not quitting");
        });
    } else if (mode == QLatin1String("menu")) {
        item = LMQuit::menuItem(QStringLiteral("Выйти"), &app);
        say("item " + item->text().toUtf8() + " " +
            item->shortcut().toString(QKeySequence::PortableText).toUtf8());
        QTimer::singleShot(0, item, &QAction::trigger);
    } else if (mode == QLatin1String("key")) {
        window.show();
        LMQuit::installShortcut();
        LMQuit::installShortcut();
        say(LMQuit::shortcutInstalled() ? "installed" : "not installed");
        QTimer::singleShot(0, [&window] {
            // The chords with an extra modifier go first; after the plain one the state would
            // already be quitting.
            press(window, Qt::ControlModifier | Qt::ShiftModifier);
            press(window, Qt::ControlModifier | Qt::AltModifier);
            say(LMQuit::isQuitting() ? "quitting" : "not quitting");
            press(window, Qt::ControlModifier);
            say(LMQuit::isQuitting() ? "quitting" : "not quitting");
        });
    } else {
        return 2;
    }
    app.exec();
    // Reached only when exec() returns. The 3 tells this ending apart from an exit with 0 made
    // elsewhere and from 2 for an unknown mode.
    say("ended");
    return 3;
}
