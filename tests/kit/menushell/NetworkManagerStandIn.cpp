// A stand-in NetworkManager (not a test) on whatever bus DBUS_SYSTEM_BUS_ADDRESS names: it owns the
// service name, serves the manager's State and Connectivity, and on a line "state <n>" from its input
// sets the state and announces it, even when it did not change. It prints "ready" once it owns the name.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QSocketNotifier>
#include <QVariantMap>

#include <cstdio>
#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kPath = QStringLiteral("/org/freedesktop/NetworkManager");

} // namespace

class Manager final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.NetworkManager")
    Q_PROPERTY(uint State READ state)
    Q_PROPERTY(uint Connectivity READ connectivity)
    Q_PROPERTY(uint Metered READ metered)
    Q_PROPERTY(QDBusObjectPath PrimaryConnection READ primary)

public:
    uint state() const { return m_state; }
    // Full connectivity while globally connected, none otherwise.
    uint connectivity() const { return m_state == 70 ? 4 : 1; }
    uint metered() const { return 0; }
    QDBusObjectPath primary() const { return QDBusObjectPath(QStringLiteral("/")); }

    void set(QDBusConnection& bus, uint state) {
        m_state = state;
        QDBusMessage signal = QDBusMessage::createSignal(
            kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
        const QVariantMap changed{{QStringLiteral("State"), state},
                                  {QStringLiteral("Connectivity"), connectivity()}};
        signal << kService << changed << QStringList();
        bus.send(signal);
        // The manager's own older signal, for readers that still listen to it.
        QDBusMessage old = QDBusMessage::createSignal(kPath, kService, QStringLiteral("PropertiesChanged"));
        old << changed;
        bus.send(old);
        bus.send(QDBusMessage::createSignal(kPath, kService, QStringLiteral("StateChanged")) << state);
    }

    uint m_state = 0;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return 1;
    Manager manager;
    manager.m_state = app.arguments().value(1, QStringLiteral("70")).toUInt();
    if (!bus.registerObject(kPath, &manager, QDBusConnection::ExportAllProperties)) return 1;
    if (!bus.registerService(kService)) return 1;
    std::printf("ready\n");
    std::fflush(stdout);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buffer, n);
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (line.startsWith("state ")) manager.set(bus, line.mid(6).toUInt());
        }
    });
    return app.exec();
}

#include "NetworkManagerStandIn.moc"
