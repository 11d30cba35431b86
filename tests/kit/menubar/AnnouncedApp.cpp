// A running copy of a suite app for the menu-bar tests: it announces itself under the bundle id in
// HELPER_BUNDLE, writes its arguments, one a line, to HELPER_ARGS_DIR/<pid>, says "ready" and runs until
// SIGTERM, which "--stubborn" makes it ignore. With "--post <name> <object>" it only posts that notice.
#include "kit/basics/SingleInstance.h"
#include "platform/Notices.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 3 && args.first() == QStringLiteral("--post")) {
        if (!Notices::post(args.at(1), args.at(2))) return 3;
        // A call answered after the notice went out: the bus keeps the order of one sender's messages.
        (void)QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("org.freedesktop.DBus"));
        return 0;
    }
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
