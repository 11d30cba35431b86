#include "Main.h"
#include "EnvVault.h"
#include "Keychain.h"
#include "L10n.h"
#include "OwnerAuth.h"
#include "SelfTest.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>

namespace {

QCoro::Task<> runVerb(QString verb, QStringList rest) {
    const int code = co_await EnvCLI::run(std::move(verb), std::move(rest));
    QCoreApplication::exit(code);
}

QCoro::Task<> runSelfTest(QStringList rest) {
    const int code = co_await SelfTest::run(std::move(rest));
    QCoreApplication::exit(code);
}

void say(const QString& text) {
    std::fputs(qUtf8Printable(text + QLatin1Char('\n')), stderr);
}

} // namespace

int main(int argc, char** argv) {
    // A reader that has gone makes a write fail instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const Main::Dispatch dispatch = Main::decide(arguments);

    // The self test checks its own data folder and service first, with its own line and code.
    if (dispatch.mode == Main::Dispatch::Mode::selfTest) {
        QCoreApplication app(argc, argv);
        QTimer::singleShot(0, &app, [dispatch] { runSelfTest(dispatch.rest); });
        return app.exec();
    }
    // A test service never reaches the real data folder.
    if (const std::optional<QString> refusal = Keychain::startRefusal()) {
        say(*refusal);
        return 1;
    }

    switch (dispatch.mode) {
    case Main::Dispatch::Mode::verb: {
        QCoreApplication app(argc, argv);
        OwnerAuth::setPrompt(OwnerAuth::terminalPrompt(Main::ownerPromptTexts()));
        // Started inside the event loop, so that a verb that ends at once still ends the loop.
        QTimer::singleShot(0, &app, [dispatch] { runVerb(dispatch.verb, dispatch.rest); });
        return app.exec();
    }
    case Main::Dispatch::Mode::selfTest:
        break;
    case Main::Dispatch::Mode::application:
        say(localized(QStringLiteral("Окна Аркела в этой сборке ещё нет: работают команды import-env, "
                                     "import-file, env-list и env-get.")));
        return 1;
    }
    return 0;
}
