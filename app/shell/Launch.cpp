#include "app/shell/Launch.h"

#include "app/common/L10n.h"
#include "app/selftest/SelfTest.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/Entry.h"
#include "app/shell/MainWindow.h"
#include "app/shell/Termination.h"
#include "kit/basics/Quit.h"
#include "platform/Defaults.h"
#include "platform/OwnerAuth.h"
#include "platform/OwnerPromptDialog.h"

#include <QApplication>
#include <QList>

#include <cstdio>
#include <memory>

#include <unistd.h>

namespace {

QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

// Qt's messages while the application object is built. The only fatal one there is that no platform
// plugin could start, which without a display would otherwise abort after several lines of Qt's own;
// the start then ends with one line of ours, and the rest is handed on once the application exists.
class EarlyMessages {
public:
    EarlyMessages() {
        s_current = this;
        m_previous = qInstallMessageHandler(&EarlyMessages::hold);
    }
    ~EarlyMessages() {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
        for (const Held& held : m_held) {
            const QMessageLogger logger(nullptr, 0, nullptr, held.category.constData());
            switch (held.type) {
            case QtDebugMsg:
                logger.debug("%s", qUtf8Printable(held.text));
                break;
            case QtInfoMsg:
                logger.info("%s", qUtf8Printable(held.text));
                break;
            case QtWarningMsg:
                logger.warning("%s", qUtf8Printable(held.text));
                break;
            default:
                logger.critical("%s", qUtf8Printable(held.text));
                break;
            }
        }
    }
    EarlyMessages(const EarlyMessages&) = delete;
    EarlyMessages& operator=(const EarlyMessages&) = delete;

private:
    struct Held {
        QtMsgType type;
        QByteArray category;
        QString text;
    };

    static void hold(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (type == QtFatalMsg) {
            std::fputs(qUtf8Printable(Main::noDisplayLine() + QLatin1Char('\n')), stderr);
            std::fflush(stderr);
            ::_exit(Main::noDisplayCode);
        }
        s_current->m_held.append({type, QByteArray(context.category ? context.category : "default"), text});
    }

    static inline EarlyMessages* s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    QList<Held> m_held;
};

std::unique_ptr<QApplication> makeApplication(int& argc, char** argv) {
    const EarlyMessages early;
    return std::make_unique<QApplication>(argc, argv);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int arkelRunApplication(int argc, char** argv) {
    const std::unique_ptr<QApplication> application = makeApplication(argc, argv);
    QApplication& app = *application;
    // The single-instance guard and the desktop know the program by this id.
    QGuiApplication::setDesktopFileName(QStringLiteral("app.delmar.arkel"));
    // Trays remember a status item by its id and window managers a window by its X11 class, both of
    // which Qt takes from the application's name (the tray item's title too): one name in every
    // language. Window titles and the menus follow the language.
    QCoreApplication::setApplicationName(QStringLiteral("Holdwell"));
    QGuiApplication::setApplicationDisplayName(appName());
    // Every window carries the program's picture (_NET_WM_ICON), which panels and docks show.
    QGuiApplication::setWindowIcon(MainWindow::programIcon());
    Defaults::setStandardDomain(QStringLiteral("app.delmar.arkel"));
    // Closing the window keeps the backups running.
    QApplication::setQuitOnLastWindowClosed(false);
    OwnerAuth::setPrompt(OwnerPromptDialog::prompt(Main::ownerPromptTexts()));
    OwnerAuth::setPromptCancel(&OwnerPromptDialog::cancelAll);
    LMQuit::installShortcut();
    quitOnTermination();

    AppDelegate delegate;
    delegate.launch();
    return app.exec();
}

extern "C" __attribute__((visibility("default"))) int arkelRunSelfTest(int argc, char** argv) {
    const Main::Dispatch dispatch = Main::decide(argumentsOf(argc, argv));
    return Main::runCommand(argc, argv, [rest = dispatch.rest] { return SelfTest::run(rest); });
}
