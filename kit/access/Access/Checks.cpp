// The live checks and requests of the permission kinds, and the ways to the settings.
#include "kit/access/Access.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUrl>

#include <mutex>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// Milliseconds for one blocking bus call. The automation check can make two calls in a row, so it
// may take twice as long.
constexpr int kBusWaitMs = 1500;

// One lock covers both values. The accessors copy under it, so no caller holds a reference into
// this state.
struct Settings {
    std::mutex lock;
    QString deviceFolder = QStringLiteral("/dev");
    QString automationTarget = QStringLiteral("org.freedesktop.FileManager1");
};

Settings& settings() {
    static Settings s;
    return s;
}

// Blocks the calling thread until the answer or the time-out. A failure comes back as a message of
// another type, which is why the callers compare with ReplyMessage before they read arguments.
QDBusMessage callSession(const QString& service, const QString& path, const QString& interface,
                         const QString& method, const QVariantList& args = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, kBusWaitMs);
}

// Any reply proves that a notification server is there; its content is not read. Silence gives
// unknown, not denied.
LMAccessState notifications() {
    if (!LMAccess::isApp()) return LMAccessState::unknown;
    const QDBusMessage reply = callSession(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetServerInformation"));
    return reply.type() == QDBusMessage::ReplyMessage ? LMAccessState::granted : LMAccessState::unknown;
}

LMAccessState accessibility() {
    const QDBusMessage reply =
        callSession(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                    {QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return LMAccessState::notDetermined;
    // Properties.Get wraps its result in a D-Bus variant, which has to be unwrapped before the
    // type can be tested.
    const QVariant value = qvariant_cast<QDBusVariant>(reply.arguments().first()).variant();
    return value.typeId() == QMetaType::Bool && value.toBool() ? LMAccessState::granted
                                                               : LMAccessState::notDetermined;
}

LMAccessState screen() {
    // Wayland is ruled out first: such a session often sets DISPLAY for its X compatibility
    // server, and a connection there would wrongly count as granted.
    if (!qEnvironmentVariable("WAYLAND_DISPLAY").isEmpty() ||
        qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland"))
        return LMAccessState::notDetermined;
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) return LMAccessState::notDetermined;
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    // xcb_connect returns a connection object even on failure, so success is read from its error
    // state, and the object is released in both cases.
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers ? LMAccessState::granted : LMAccessState::notDetermined;
}

// Capture devices are looked at, never opened.
LMAccessState devices(const QString& folder, const QString& pattern) {
    // QDir::System is needed because device nodes are not regular files. A missing folder gives an
    // empty list and so unknown.
    const QFileInfoList found =
        QDir(folder).entryInfoList({pattern}, QDir::System | QDir::Files | QDir::AllEntries);
    if (found.isEmpty()) return LMAccessState::unknown;
    // One node that can be read and written is enough. Denied means that nodes exist but this
    // process may use none of them.
    for (const QFileInfo& device : found)
        if (access(QFile::encodeName(device.filePath()).constData(), R_OK | W_OK) == 0)
            return LMAccessState::granted;
    return LMAccessState::denied;
}

LMAccessState automation() {
    const QString target = LMAccess::automationTarget();
    if (target.isEmpty()) return LMAccessState::unknown;
    const auto ask = [](const QString& method, const QVariantList& args = {}) {
        return callSession(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                           QStringLiteral("org.freedesktop.DBus"), method, args);
    };
    const QDBusMessage owned = ask(QStringLiteral("NameHasOwner"), {target});
    if (owned.type() == QDBusMessage::ReplyMessage && owned.arguments().value(0).toBool())
        return LMAccessState::granted;
    // A service that is not running still counts when the bus can start it on demand.
    const QDBusMessage names = ask(QStringLiteral("ListActivatableNames"));
    return names.type() == QDBusMessage::ReplyMessage &&
                   names.arguments().value(0).toStringList().contains(target)
               ? LMAccessState::granted
               : LMAccessState::unknown;
}

// Queued even when called on the main thread, so the action does not run inside the caller.
// Without an application object it is dropped.
void onMain(std::function<void()> action) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(app, std::move(action), Qt::QueuedConnection);
}

} // namespace

namespace LMAccess {

QString deviceFolder() {
    const std::lock_guard guard(settings().lock);
    return settings().deviceFolder;
}

void setDeviceFolder(const QString& folder) {
    const std::lock_guard guard(settings().lock);
    settings().deviceFolder = folder;
}

QString automationTarget() {
    const std::lock_guard guard(settings().lock);
    return settings().automationTarget;
}

void setAutomationTarget(const QString& name) {
    const std::lock_guard guard(settings().lock);
    settings().automationTarget = name;
}

// Returns the one shared instance by reference and without a lock, so replace its members before
// other threads use them.
LMAccessDesktop& desktop() {
    static LMAccessDesktop d{
        [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        },
        [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); },
        [](const QString& text) {
            // The clipboard needs a GUI application; in a console program the text is dropped.
            if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
                QGuiApplication::clipboard()->setText(text);
        },
    };
    return d;
}

LMAccessState check(LMAccessKind kind) {
    switch (kind) {
    case LMAccessKind::fullDisk:
        return LMAgent::fullDiskAccess(LMAgent::home()) ? LMAccessState::granted
                                                        : LMAccessState::notDetermined;
    // A browse takes time and answers later, so this synchronous check cannot tell. request() runs
    // the probe instead.
    case LMAccessKind::localNetwork:
        return LMAccessState::unknown;
    case LMAccessKind::notifications:
        return notifications();
    case LMAccessKind::accessibility:
        return accessibility();
    case LMAccessKind::screen:
        return screen();
    case LMAccessKind::microphone:
        // Matches capture nodes such as pcmC0D0c; playback nodes end in p and are left out.
        return devices(deviceFolder() + QStringLiteral("/snd"), QStringLiteral("pcmC*D*c"));
    case LMAccessKind::camera:
        return devices(deviceFolder(), QStringLiteral("video*"));
    case LMAccessKind::automation:
        return automation();
    }
    return LMAccessState::unknown;
}

// Every route answers through deliver, so `done` is queued to the main thread and does not run
// before request() returns to a caller there.
void request(LMAccessKind kind, std::function<void(LMAccessState)> done) {
    auto deliver = [done = std::move(done)](LMAccessState state) { onMain([done, state] { done(state); }); };
    if (kind == LMAccessKind::fullDisk) {
        deliver(check(kind));
    } else if (kind == LMAccessKind::localNetwork) {
        LMLocalNetworkProbe::run(25.0, deliver);
    } else {
        // These checks may block on the bus or the display server, so they run on a pool thread.
        QThreadPool::globalInstance()->start([kind, deliver] { deliver(check(kind)); });
    }
}

// Does nothing when GNOME Settings is not found. The bundle is ignored because the panel is chosen
// by kind alone.
void open(LMAccessKind kind, const std::optional<QString>& /*bundle*/) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("gnome-control-center"));
    if (!program.isEmpty()) (void)desktop().launch(program, {settingsPanel(kind)});
}

void openScreen(LMAccessKind fallback) {
    // The copy in the home folder is tried before the system-wide one. The first that exists ends
    // the search, so the fallback panel does not open as well.
    for (const QString& hub : {LMAgent::home() + QStringLiteral("/Applications/Delmar OS.app"),
                               QStringLiteral("/Applications/Delmar OS.app")}) {
        if (QFileInfo::exists(hub)) {
            desktop().openURL(QStringLiteral("delmar-os://access"));
            return;
        }
    }
    open(fallback);
}

void openFullDisk(const QString& appPath) {
    // Copied first, so the path is ready to paste when the panel appears. It is copied even if no
    // panel can be opened.
    desktop().copyText(appPath);
    open(LMAccessKind::fullDisk);
}

} // namespace LMAccess
