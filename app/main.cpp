#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "app/envvault/EnvCLI.h"
#include "app/selftest/SelfTest.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/Entry.h"
#include "app/shell/Termination.h"
#include "kit/basics/Quit.h"
#include "platform/Defaults.h"
#include "platform/OwnerAuth.h"
#include "platform/OwnerPromptDialog.h"

#include <QApplication>
#include <QCoreApplication>

#include <csignal>
#include <cstdio>

namespace {

void say(const QString& text) {
    std::fputs(qUtf8Printable(text + QLatin1Char('\n')), stderr);
}

// The self test and the verbs: one task on a plain event loop, and its code is the process's.
int runCommand(int argc, char** argv, const Main::Dispatch& dispatch) {
    QCoreApplication app(argc, argv);
    OwnerAuth::setPrompt(OwnerAuth::terminalPrompt(Main::ownerPromptTexts()));
    if (dispatch.mode == Main::Dispatch::Mode::selfTest)
        return Main::runToEnd(app, [rest = dispatch.rest] { return SelfTest::run(rest); });
    return Main::runToEnd(app,
                          [verb = dispatch.verb, rest = dispatch.rest] { return EnvCLI::run(verb, rest); });
}

int runApplication(int argc, char** argv) {
    QApplication app(argc, argv);
    // The single-instance guard and the desktop know the program by this id.
    QGuiApplication::setDesktopFileName(QStringLiteral("app.delmar.arkel"));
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

} // namespace

int main(int argc, char** argv) {
    // A reader that has gone makes a write fail instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const Main::Dispatch dispatch = Main::decide(arguments);
    // The self test checks its data folder and service itself, with its own line and code.
    if (dispatch.mode == Main::Dispatch::Mode::selfTest) return runCommand(argc, argv, dispatch);
    // A test service never reaches the real data folder.
    if (const std::optional<QString> refusal = Keychain::startRefusal()) {
        say(*refusal);
        return 1;
    }
    if (dispatch.mode == Main::Dispatch::Mode::application) return runApplication(argc, argv);
    return runCommand(argc, argv, dispatch);
}
