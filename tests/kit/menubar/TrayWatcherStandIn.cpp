// A stand-in StatusNotifierWatcher on the session bus of the tests, with one host registered. Prints
// "ready" once the name is owned, "registered <service>" for each item and "gone <service>" when an
// item's name leaves the bus.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusServiceWatcher>

#include <cstdio>

namespace {

// Output to a pipe is buffered in blocks; without the flush, the test reading it would wait for a
// line that is still held here.
void say(const QByteArray& line) {
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

// Qt exports the slots and properties below under the interface name given in the class info.
// QDBusContext supplies the message of the call being handled, from which a sender can be read.
class Watcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

public:
    Watcher() {
        m_names.setConnection(QDBusConnection::sessionBus());
        m_names.setWatchMode(QDBusServiceWatcher::WatchForUnregistration);
        connect(&m_names, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& name) {
            m_items.removeAll(name);
            say("gone " + name.toUtf8());
        });
    }
    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    QStringList items() const { return m_items; }

public slots:
    void RegisterStatusNotifierItem(const QString& service) {
        // An item may pass an object path instead of a service name. A call from ":1.5" with
        // "/StatusNotifierItem" is then listed as ":1.5", the sender's own name.
        const QString name = service.startsWith(QLatin1Char('/')) ? message().service() : service;
        m_items.append(name);
        // Watched before the line is printed, so an item that leaves right after the reader sees
        // it is still reported.
        m_names.addWatchedService(name);
        say("registered " + name.toUtf8());
    }
    // Nothing to record, as a host is always reported as present.
    void RegisterStatusNotifierHost(const QString&) {}

private:
    QDBusServiceWatcher m_names;
    QStringList m_items;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Watcher watcher;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The object is exported before the name is claimed, so whoever sees the name can already call
    // it. If either step fails, the program exits with 2 and never prints "ready".
    if (!bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties) ||
        !bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")))
        return 2;
    say("ready");
    return app.exec();
}

#include "TrayWatcherStandIn.moc"
