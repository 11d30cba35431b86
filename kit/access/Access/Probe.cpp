// The local-network probe: one browse through Avahi. Anything found proves the network reachable.
#include "kit/access/Access.h"

#include "platform/Clock.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <QSet>

#include <atomic>
#include <memory>

namespace {

const QString kAvahi = QStringLiteral("org.freedesktop.Avahi");
const QString kBrowser = QStringLiteral("org.freedesktop.Avahi.ServiceBrowser");

// The address is read and set from free functions, so a lock guards it. While it is empty, probes
// use the system bus.
struct ProbeSettings {
    std::mutex lock;
    QString address;
};

ProbeSettings& probeSettings() {
    static ProbeSettings s;
    return s;
}

QDBusConnection probeBus() {
    const QString address = LMLocalNetworkProbe::busAddress();
    if (address.isEmpty()) return QDBusConnection::systemBus();
    // The address is part of the connection name, so two different addresses never share one
    // connection.
    return QDBusConnection::connectToBus(address, QStringLiteral("lm.probe.") + address);
}

// Lives on the heap and deletes itself. Each probe ends in finish(), reached by a matching item or
// by the timeout, whichever comes first. QDBusContext supplies message(), which itemNew needs to
// learn the sender's path.
class Probe final : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    Probe(QDBusConnection bus, std::function<void(LMAccessState)> done)
        : m_bus(std::move(bus))
        , m_done(std::move(done)) {}

    void start(const QString& type, double timeout) {
        // Listening first: the browser may report what it finds before its creation is answered.
        m_bus.connect(kAvahi, QString(), kBrowser, QStringLiteral("ItemNew"), this,
                      SLOT(itemNew(int, int, QString, QString, QString, uint)));
        QDBusMessage call = QDBusMessage::createMethodCall(kAvahi, QStringLiteral("/"),
                                                           QStringLiteral("org.freedesktop.Avahi.Server"),
                                                           QStringLiteral("ServiceBrowserNew"));
        // The D-Bus signature follows from the C++ types, here iissu. A plain 0 in place of 0U
        // would go out as a signed integer and change it.
        call << -1 << -1 << type << QString() << 0U;
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
            const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
            watcher->deleteLater();
            // A failed call does not end the probe; the timer still runs and reports unknown.
            if (reply.isError()) return;
            m_path = reply.value().path();
            // Handles the early signal: if an item came from this path before the reply, itemNew
            // could only note the path, and the match is made here.
            if (m_seen.contains(m_path)) finish(LMAccessState::granted);
        });
        // Seconds become whole milliseconds, so 2.5 gives 2500. Silence proves nothing either way,
        // hence unknown and not denied.
        m_timeout = Clock::shared().after(std::chrono::milliseconds(qRound64(timeout * 1000)),
                                          [this] { finish(LMAccessState::unknown); });
    }

public slots:
    // The signal is subscribed for any object path, so items of other browsers arrive too. Until
    // m_path is known the paths are collected; afterwards only the probe's own path counts.
    void itemNew(int, int, const QString&, const QString&, const QString&, uint) {
        const QString path = message().path();
        if (m_path.isEmpty())
            m_seen.insert(path);
        else if (path == m_path)
            finish(LMAccessState::granted);
    }

private:
    // An item and the timeout can both get here; claim() lets only the first go on, so done is
    // called once and the object is deleted once.
    void finish(LMAccessState state) {
        if (!m_once.claim()) return;
        m_bus.disconnect(kAvahi, QString(), kBrowser, QStringLiteral("ItemNew"), this,
                         SLOT(itemNew(int, int, QString, QString, QString, uint)));
        // Without a path there is no known browser object to free.
        if (!m_path.isEmpty())
            m_bus.asyncCall(QDBusMessage::createMethodCall(kAvahi, m_path, kBrowser, QStringLiteral("Free")));
        // done is copied into the queued call because the probe may be deleted before it runs. The
        // caller thus gets the answer from the event loop, not from inside this function.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [done = m_done, state] { done(state); }, Qt::QueuedConnection);
        // Not from inside the timer's own action.
        QMetaObject::invokeMethod(
            this, [this] { delete this; }, Qt::QueuedConnection);
    }

    QDBusConnection m_bus;
    std::function<void(LMAccessState)> m_done;
    LMOnce m_once;
    // Empty until ServiceBrowserNew is answered; itemNew uses that to tell early signals from
    // later ones.
    QString m_path;
    QSet<QString> m_seen;
    std::unique_ptr<ClockTimer> m_timeout;
};

} // namespace

namespace LMLocalNetworkProbe {

QString busAddress() {
    const std::lock_guard guard(probeSettings().lock);
    return probeSettings().address;
}

void setBusAddress(const QString& address) {
    const std::lock_guard guard(probeSettings().lock);
    probeSettings().address = address;
}

// Accepts the bundle's value as a string list or as a variant list and takes the first entry. An
// empty list, a first element that is not a string, or another type leads to the built-in default.
QString serviceType() {
    const QVariant services = LMAccess::mainBundle().bonjourServices;
    if (services.typeId() == QMetaType::QStringList && !services.toStringList().isEmpty())
        return services.toStringList().first();
    if (services.typeId() == QMetaType::QVariantList) {
        const QVariantList list = services.toList();
        if (!list.isEmpty() && list.first().typeId() == QMetaType::QString) return list.first().toString();
    }
    return QStringLiteral("_lm-velta._tcp");
}

// The bare new has no matching delete here because the probe deletes itself after finishing.
// Returns at once; the answer comes later through done.
void run(double timeout, std::function<void(LMAccessState)> done) {
    auto* probe = new Probe(probeBus(), std::move(done));
    probe->start(serviceType(), timeout);
}

} // namespace LMLocalNetworkProbe

#include "Probe.moc"
