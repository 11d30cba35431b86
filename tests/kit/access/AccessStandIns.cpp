// Stand-ins for the desktop services the permission checks ask, served on the session bus of the
// tests. Each argument names one: notifications=answer|slow, a11y=on|off, filemanager,
// avahi=items|early|silent. Prints "ready" once every name is owned; records calls on standard output.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QTimer>

#include <cstdio>

namespace {

// Flushes after the line because standard output is a pipe when a test starts this program. Left
// in the buffer, "ready" would not arrive and the test would wait in vain.
void say(const QByteArray& line) {
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

// QDBusContext gives the slot access to the call being handled, which the slow mode needs to
// answer it later.
class Notifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit Notifications(bool slow)
        : m_slow(slow) {}
public slots:
    // Over D-Bus the return value is the first result and the reference parameters follow it. The
    // delayed reply therefore lists four strings in the same order: name, vendor, version,
    // specVersion.
    QString GetServerInformation(QString& vendor, QString& version, QString& specVersion) {
        vendor = QStringLiteral("stand-in");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        if (m_slow) {
            // Tells Qt not to send the return value below. The reply is made now, while message()
            // still refers to this call, and copied into the timer's lambda, which sends it after
            // four seconds.
            setDelayedReply(true);
            const QDBusMessage reply =
                message().createReply(QVariantList{QStringLiteral("slow"), vendor, version, specVersion});
            QTimer::singleShot(4000, this, [reply] { QDBusConnection::sessionBus().send(reply); });
        }
        return QStringLiteral("stand-in");
    }

private:
    bool m_slow;
};

class A11yStatus : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Status")
    Q_PROPERTY(bool IsEnabled READ isEnabled)
public:
    explicit A11yStatus(bool on)
        : m_on(on) {}
    bool isEnabled() const { return m_on; }

private:
    bool m_on;
};

class FileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public slots:
    // Writes the addresses separated by spaces and then the startup text, all on one line.
    void ShowItems(const QStringList& uris, const QString& startup) {
        say("ShowItems " + uris.join(QLatin1Char(' ')).toUtf8() + " " + startup.toUtf8());
    }
};

class Avahi : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Avahi.Server")
public:
    explicit Avahi(QString mode)
        : m_mode(std::move(mode)) {}
public slots:
    // Browsers are numbered from 1, so the first call answers /Client1/ServiceBrowser1. main()
    // registers objects for the numbers 1 to 8; a ninth browser would have none to take its Free
    // call.
    QDBusObjectPath ServiceBrowserNew(int, int, const QString& type, const QString&, uint) {
        const QString path = QStringLiteral("/Client1/ServiceBrowser%1").arg(++m_count);
        say("browse " + type.toUtf8());
        // Copies the path and the type, because a timer may run this after the call has returned.
        const auto item = [path, type] {
            QDBusMessage signal = QDBusMessage::createSignal(
                path, QStringLiteral("org.freedesktop.Avahi.ServiceBrowser"), QStringLiteral("ItemNew"));
            // The argument types form the signal's signature: the last one is written 0U so that
            // it goes out as unsigned.
            signal << 2 << 0 << QStringLiteral("phone") << type << QStringLiteral("local") << 0U;
            QDBusConnection::sessionBus().send(signal);
        };
        // A browser of another client finds something too, which this probe must not count.
        if (m_mode != QLatin1String("silent")) {
            QDBusMessage other = QDBusMessage::createSignal(
                QStringLiteral("/Client9/ServiceBrowser1"),
                QStringLiteral("org.freedesktop.Avahi.ServiceBrowser"), QStringLiteral("ItemNew"));
            other << 2 << 0 << QStringLiteral("other") << type << QStringLiteral("local") << 0U;
            QDBusConnection::sessionBus().send(other);
        }
        if (m_mode == QLatin1String("early")) {
            // Found before the creation is answered, as Avahi 0.8 may.
            item();
        } else if (m_mode == QLatin1String("items")) {
            // Two finds, 50 ms apart, so that a test can see whether the second one leads to a
            // second answer.
            QTimer::singleShot(50, this, item);
            QTimer::singleShot(100, this, item);
        }
        return QDBusObjectPath(path);
    }

private:
    QString m_mode;
    int m_count = 0;
};

// One object serves all eight browser paths, so "free" tells that a browser was released but not
// which.
class BrowserObject : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Avahi.ServiceBrowser")
public slots:
    void Free() { say("free"); }
};

// Returns 2 without a session bus and 3 when a name cannot be owned. Both happen before "ready" is
// printed, so the waiting test sees the process end and StandIns::ready() stays false.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return 2;
    // Registering an object does not hand it over to the bus, and none has a parent, so this list
    // owns them until the loop ends.
    QList<QObject*> keep;
    for (const QString& arg : app.arguments().mid(1)) {
        // "notifications=slow" splits into "notifications" and "slow"; "filemanager" has no sign
        // and gets an empty value. A name that matches no branch is passed over.
        const QString name = arg.section(QLatin1Char('='), 0, 0);
        const QString value = arg.section(QLatin1Char('='), 1);
        if (name == QLatin1String("notifications")) {
            auto* o = new Notifications(value == QLatin1String("slow"));
            keep << o;
            // The object is registered before the service name, here and in the other branches, so
            // that a client that sees the name already finds the object behind it.
            bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), o,
                               QDBusConnection::ExportAllSlots);
            if (!bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) return 3;
        } else if (name == QLatin1String("a11y")) {
            auto* o = new A11yStatus(value == QLatin1String("on"));
            keep << o;
            bus.registerObject(QStringLiteral("/org/a11y/bus"), o, QDBusConnection::ExportAllProperties);
            if (!bus.registerService(QStringLiteral("org.a11y.Bus"))) return 3;
        } else if (name == QLatin1String("filemanager")) {
            auto* o = new FileManager;
            keep << o;
            bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), o,
                               QDBusConnection::ExportAllSlots);
            if (!bus.registerService(QStringLiteral("org.freedesktop.FileManager1"))) return 3;
        } else if (name == QLatin1String("avahi")) {
            auto* o = new Avahi(value);
            keep << o;
            bus.registerObject(QStringLiteral("/"), o, QDBusConnection::ExportAllSlots);
            auto* b = new BrowserObject;
            keep << b;
            for (int i = 1; i <= 8; ++i)
                bus.registerObject(QStringLiteral("/Client1/ServiceBrowser%1").arg(i), b,
                                   QDBusConnection::ExportAllSlots);
            if (!bus.registerService(QStringLiteral("org.freedesktop.Avahi"))) return 3;
        }
    }
    // Also reached at once when there are no arguments. The tests for an absent service rely on
    // that: they start this program with an empty list.
    say("ready");
    const int rc = app.exec();
    qDeleteAll(keep);
    return rc;
}

#include "AccessStandIns.moc"
