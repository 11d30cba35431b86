#include "app/shell/Launch.h"

#include "app/common/L10n.h"
#include "app/selftest/SelfTest.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/Entry.h"
#include "app/shell/Termination.h"
#include "kit/basics/Quit.h"
#include "platform/Defaults.h"
#include "platform/OwnerAuth.h"
#include "platform/OwnerPromptDialog.h"

#include <QApplication>

namespace {

QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int arkelRunApplication(int argc, char** argv) {
    QApplication app(argc, argv);
    // The single-instance guard and the desktop know the program by this id.
    QGuiApplication::setDesktopFileName(QStringLiteral("app.delmar.arkel"));
    // Trays remember a status item by its id and window managers a window by its X11 class, both of
    // which Qt takes from the application's name (the tray item's title too): one name in every
    // language. Window titles and the menus follow the language.
    QCoreApplication::setApplicationName(QStringLiteral("Holdwell"));
    QGuiApplication::setApplicationDisplayName(appName());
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
