// Another suite app (not a test) for the progress tests: switches the hundredths preference as a person
// would in that app, then exits.
#include "kit/menushell/Progress.h"
#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>

// writer on|off
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Defaults::setStandardDomain(QStringLiteral("writer"));
    const QString arg = app.arguments().value(1);
    if (arg != QLatin1String("on") && arg != QLatin1String("off")) return 2;
    LMProgress::setHundredths(arg == QLatin1String("on"));
    // The notice is only queued; a call on the same connection returns after it has gone out.
    const QDBusMessage ping = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId"));
    QDBusConnection::sessionBus().call(ping);
    return 0;
}
