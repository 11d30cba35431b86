// A running copy of a suite app for the menu-bar tests: it announces itself under the bundle id in
// HELPER_BUNDLE, writes its arguments, one a line, to HELPER_ARGS_DIR/<pid>, says "ready" and runs until
// SIGTERM, which "--stubborn" makes it ignore.
#include "kit/basics/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.contains(QStringLiteral("--stubborn"))) std::signal(SIGTERM, SIG_IGN);
    if (!LMSingleInstanceHost::announce(qEnvironmentVariable("HELPER_BUNDLE"))) return 2;
    const QString dir = qEnvironmentVariable("HELPER_ARGS_DIR");
    if (!dir.isEmpty()) {
        QFile file(dir + QLatin1Char('/') + QString::number(getpid()));
        if (file.open(QIODevice::WriteOnly)) file.write(args.join(QLatin1Char('\n')).toUtf8());
    }
    std::printf("ready %lld\n", static_cast<long long>(getpid()));
    std::fflush(stdout);
    return app.exec();
}
