// GLib names struct members `signals`, which Qt's keywords turn into a macro: include it first.
#include <gio/gio.h>

#include "platform/DesktopScheme.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kGroup = QStringLiteral("org.freedesktop.appearance");
const QString kKey = QStringLiteral("color-scheme");
constexpr const char* kGnomeSchema = "org.gnome.desktop.interface";
constexpr const char* kGnomeKey = "color-scheme";

// The portal's Read answers a variant inside a variant (older portals), ReadOne a plain one.
std::optional<uint> schemeOf(QVariant value) {
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok) return std::nullopt;
    return scheme;
}

} // namespace

DesktopScheme& DesktopScheme::shared() {
    static DesktopScheme scheme;
    return scheme;
}

DesktopScheme::DesktopScheme() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        // A slot's D-Bus argument types must be known to the meta-type system before it is connected,
        // or the connection fails without a word; in a fresh process nothing has named them yet.
        qRegisterMetaType<QDBusVariant>();
        // From any sender: Qt's tracking of a name's owner loses the signals of a portal that starts
        // after this connection was made. Only the portal speaks on its path and interface.
        if (!bus.connect(QString(), kPath, kInterface, QStringLiteral("SettingChanged"), this,
                         SLOT(settingChanged(QString, QString, QDBusVariant))))
            qWarning("DesktopScheme: the portal's setting changes cannot be followed");
        m_watcher = new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] {
            readPortal();
            emit changed();
        });
        readPortal();
    }
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // g_settings_new() aborts on a missing schema; look it up first.
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kGnomeSchema, TRUE) : nullptr;
    if (!schema) return;
    if (g_settings_schema_has_key(schema, kGnomeKey)) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        g_signal_connect(settings, "changed::color-scheme", G_CALLBACK(&DesktopScheme::gnomeChanged), this);
        // The settings backend only reports changes of keys that have been read once.
        g_free(g_settings_get_string(settings, kGnomeKey));
        m_gnome = settings;
    }
    g_settings_schema_unref(schema);
}

DesktopScheme::~DesktopScheme() {
    if (m_gnome) {
        g_signal_handlers_disconnect_by_data(m_gnome, this);
        g_object_unref(m_gnome);
    }
}

void DesktopScheme::readPortal() {
    m_portal.reset();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Asked only while one runs: a call would otherwise have the bus start one, and wait for it.
    if (!bus.interface() || !bus.interface()->isServiceRegistered(kService).value()) return;
    QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    read << kGroup << kKey;
    const QDBusMessage reply = bus.call(read, QDBus::Block, 2000);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        m_portal = schemeOf(reply.arguments().constFirst());
}

bool DesktopScheme::prefersDark() const {
    if (m_portal) return *m_portal == 1;
    if (!m_gnome) return false;
    gchar* value = g_settings_get_string(static_cast<GSettings*>(m_gnome), kGnomeKey);
    const bool dark = value && qstrcmp(value, "prefer-dark") == 0;
    g_free(value);
    return dark;
}

void DesktopScheme::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    if (group != kGroup || key != kKey) return;
    m_portal = schemeOf(value.variant());
    emit changed();
}

void DesktopScheme::gnomeChanged(void* /*settings*/, char* /*key*/, void* self) {
    emit static_cast<DesktopScheme*>(self)->changed();
}
