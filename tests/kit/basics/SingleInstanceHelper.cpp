// A small kit application for the single-instance tests: it passes the guard or not, says so on
// standard output, and runs until its standard input closes.
#include "kit/access/Access.h"
#include "kit/basics/SingleInstance.h"

#include <QGuiApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const QByteArray& line) {
    std::fprintf(stdout, "%s\n", line.constData());
    std::fflush(stdout);
}

void starterStart() {
    say("starter");
}

} // namespace

int main(int argc, char** argv) {
    // The application id comes from the environment, so each test chooses it.
    QGuiApplication::setDesktopFileName(qEnvironmentVariable("HELPER_BUNDLE"));
    QGuiApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("HELPER_STARTER"))
        LMRuntime::add(QStringLiteral("LMAccessFirstRunStarter"), QStringLiteral("start"), starterStart);

    const QString name = qEnvironmentVariable("HELPER_NAME");
    if (!LMSingleInstance::enforce(name.isEmpty() ? std::nullopt : std::optional<QString>(name), true))
        return 0;

    if (LMSingleInstanceHost* host = LMSingleInstanceHost::current())
        QObject::connect(host, &LMSingleInstanceHost::comeForward, [] { say("forward"); });
    say("running " + QByteArray::number(static_cast<qint64>(getpid())));

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[64];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) app.quit();
    });
    return app.exec();
}
