/*
 * Carries notices over the session bus as one D-Bus signal with a fixed path, interface and
 * member, whose two string arguments are the name and the object. post sends it; observe and
 * observeAny both go through watch, which subscribes a BusWatch to that signal from any sender.
 * The subscription does not narrow by name or object, so BusWatch::notice does that filtering
 * itself before it runs the action.
 */
#include "platform/Notices.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>

#include <optional>

namespace {

const QString kPath = QStringLiteral("/app/delmar/Notices");
const QString kInterface = QStringLiteral("app.delmar.Notices");
const QString kMember = QStringLiteral("Notice");

class BusWatch final : public QObject, public Notices::Watch {
    Q_OBJECT
public:
    BusWatch(QString name, std::optional<QString> object, std::function<void()> action)
        : m_name(std::move(name))
        , m_object(std::move(object))
        , m_action(std::move(action)) {}

    ~BusWatch() override {
        // The arguments repeat those of the connect call in watch, because disconnect finds the
        // subscription by them.
        QDBusConnection::sessionBus().disconnect(QString(), kPath, kInterface, kMember, this,
                                                 SLOT(notice(QString, QString)));
    }

public slots:
    void notice(const QString& name, const QString& object) {
        if (name == m_name && (!m_object || object == *m_object)) m_action();
    }

private:
    const QString m_name;
    // Any object when none.
    const std::optional<QString> m_object;
    const std::function<void()> m_action;
};

} // namespace

namespace Notices {

bool post(const QString& name, const QString& object) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, kMember);
    signal << name << object;
    // True means the message was queued, not that anyone received it.
    return bus.send(signal);
}

namespace {

std::unique_ptr<Watch> watch(const QString& name, std::optional<QString> object,
                             std::function<void()> action) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return nullptr;
    auto made = std::make_unique<BusWatch>(name, std::move(object), std::move(action));
    if (!bus.connect(QString(), kPath, kInterface, kMember, made.get(), SLOT(notice(QString, QString))))
        return nullptr;
    return made;
}

} // namespace

std::unique_ptr<Watch> observe(const QString& name, const QString& object, std::function<void()> action) {
    // The object becomes a set optional, so an empty text matches only notices with an empty
    // object.
    return watch(name, object, std::move(action));
}

std::unique_ptr<Watch> observeAny(const QString& name, std::function<void()> action) {
    return watch(name, std::nullopt, std::move(action));
}

} // namespace Notices

#include "Notices.moc"
