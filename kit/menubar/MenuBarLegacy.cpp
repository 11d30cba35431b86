/*
 * Looks into older apps that draw their own tray icon and restarts them. Facts about a process
 * come from `/proc`, and facts about windows from an X connection that `hasWindow` opens for each
 * call and closes again. The X helpers wait for the reply to each request and take a failed one as
 * "nothing there". `restart` saves the old arguments, asks the app to quit, waits, and launches it
 * only if no new copy has turned up.
 */
#include "kit/menubar/MenuBarLegacy.h"
#include "platform/AtomicFile.h"
#include "platform/Process.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace LMLegacyIcons {

// The name is what follows the prefix, so `NSStatusItem VisibleCC Clock` gives Clock. Looping over
// the prefixes on the outside puts all visibility names ahead of the position names.
QStringList itemNames(const QStringList& existingKeys) {
    QStringList names{QStringLiteral("Item-0"), QStringLiteral("Item-1")};
    for (const QLatin1String prefix :
         {QLatin1String("NSStatusItem VisibleCC "), QLatin1String("NSStatusItem Preferred Position ")})
        for (const QString& key : existingKeys)
            if (key.startsWith(prefix) && !names.contains(key.mid(prefix.size())))
                names.append(key.mid(prefix.size()));
    return names;
}

QStringList launchArguments(const QString& command, const QString& exe) {
    if (!command.startsWith(exe)) return {};
    // Skipping empty parts swallows the blank right after `exe` as well as runs of blanks between
    // arguments.
    return command.mid(exe.size()).split(QRegularExpression(QStringLiteral("\\s")), Qt::SkipEmptyParts);
}

QStringList cmdlineArguments(const QByteArray& cmdline) {
    QList<QByteArray> parts = cmdline.split('\0');
    // The file ends every argument with a NUL, so the last piece is the empty rest.
    if (!parts.isEmpty() && parts.last().isEmpty()) parts.removeLast();
    // Only one empty piece was removed, so an argument that is really empty survives: `app`, `-x`
    // and an empty one give `-x` and an empty text. The loop starts at 1 to leave out the program.
    QStringList out;
    for (qsizetype i = 1; i < parts.size(); ++i)
        out.append(QString::fromUtf8(parts.at(i)));
    return out;
}

std::optional<QStringList> processArguments(qint64 pid) {
    const FileContents file = readRegularFile(QStringLiteral("/proc/%1/cmdline").arg(pid), 1 << 20);
    // Zombies and kernel threads have an empty `cmdline`, so empty data is reported as none rather
    // than as a process without arguments.
    if (file.status != FileContents::Status::Read || file.data.isEmpty()) return std::nullopt;
    return cmdlineArguments(file.data);
}

std::optional<LMRunningApp> running(const QString& bundle) {
    return LMSingleInstance::other(bundle, 0);
}

namespace {

// Replies from xcb are allocated with `malloc` and belong to the caller, so they need `free` and
// not `delete`.
struct XcbFree {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using XcbReply = std::unique_ptr<T, XcbFree>;

// The 1 asks for the atom only if it already exists, so a name unknown to the server gives
// `XCB_ATOM_NONE` and nothing is created. Callers have to expect that value.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const XcbReply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(strlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The atoms a window's list property holds; none when it has none.
std::vector<xcb_atom_t> atomsOf(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    if (property == XCB_ATOM_NONE) return {};
    // The length is counted in units of four bytes, so at most 64 atoms are read.
    const XcbReply<xcb_get_property_reply_t> p(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 64), nullptr));
    if (!p || p->format != 32 || p->type != XCB_ATOM_ATOM) return {};
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(p.get()));
    // The value length is in bytes, hence the division by 4. The atoms are copied into the vector
    // because the reply is freed on return.
    return {atoms, atoms + xcb_get_property_value_length(p.get()) / 4};
}

// An ordinary window the person sees: mapped, not minimised, and not the desktop or a panel.
bool onScreen(xcb_connection_t* c, xcb_window_t window) {
    const XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    // Viewable means that the window and all its ancestors are mapped.
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return false;
    const xcb_atom_t hidden = atom(c, "_NET_WM_STATE_HIDDEN");
    for (const xcb_atom_t state : atomsOf(c, window, atom(c, "_NET_WM_STATE")))
        if (hidden != XCB_ATOM_NONE && state == hidden) return false;
    const std::array<xcb_atom_t, 2> desktop{atom(c, "_NET_WM_WINDOW_TYPE_DESKTOP"),
                                            atom(c, "_NET_WM_WINDOW_TYPE_DOCK")};
    for (const xcb_atom_t type : atomsOf(c, window, atom(c, "_NET_WM_WINDOW_TYPE")))
        if (std::find(desktop.begin(), desktop.end(), type) != desktop.end() && type != XCB_ATOM_NONE)
            return false;
    return true;
}

// The process is gone, or is a zombie nobody has reaped yet.
bool ended(qint64 pid) {
    // A zombie still answers signal 0, so a successful call is not enough and the state in `stat`
    // is read as well.
    if (::kill(pid_t(pid), 0) != 0) return true;
    const FileContents stat = readRegularFile(QStringLiteral("/proc/%1/stat").arg(pid), 4096);
    // The state letter stands two places after the bracket that closes the process name. The name
    // may hold brackets itself, so the last one counts: in `42 (a) b) Z 1` this finds the Z.
    const qsizetype close = stat.data.lastIndexOf(')');
    return close > 0 && close + 2 < stat.data.size() && stat.data.at(close + 2) == 'Z';
}

} // namespace

bool hasWindow(qint32 pid) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") || pid <= 0) return false;
    int screen = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen);
    // Takes ownership before the error check, because `xcb_connect` returns a connection object
    // even when it fails, and that too must be disconnected.
    const std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> owner(c, xcb_disconnect);
    if (xcb_connection_has_error(c)) return false;
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    // `screen` is the number of the display's default screen; the iterator is stepped forward to
    // it to reach its root window.
    for (int i = 0; i < screen && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) return false;
    const xcb_atom_t clients = atom(c, "_NET_CLIENT_LIST");
    const xcb_atom_t wmPid = atom(c, "_NET_WM_PID");
    if (clients == XCB_ATOM_NONE || wmPid == XCB_ATOM_NONE) return false;
    const XcbReply<xcb_get_property_reply_t> list(xcb_get_property_reply(
        c, xcb_get_property(c, 0, it.data->root, clients, XCB_ATOM_WINDOW, 0, 1 << 16), nullptr));
    if (!list || list->format != 32 || list->type != XCB_ATOM_WINDOW) return false;
    const int count = xcb_get_property_value_length(list.get()) / 4;
    const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
    for (int i = 0; i < count; ++i) {
        const XcbReply<xcb_get_property_reply_t> p(xcb_get_property_reply(
            c, xcb_get_property(c, 0, windows[i], wmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        // A window without the pid property has a value length of 0 and is passed over before the
        // value is read. The cheap pid test comes before `onScreen`, which asks the server several
        // times per window.
        if (p && p->format == 32 && xcb_get_property_value_length(p.get()) == 4 &&
            *static_cast<const uint32_t*>(xcb_get_property_value(p.get())) == uint32_t(pid) &&
            onScreen(c, windows[i]))
            return true;
    }
    return false;
}

bool restart(const LMIconApp& app, RestartTimes times) {
    const std::optional<LMRunningApp> now = running(app.bundle);
    if (!now) return true;
    const qint64 old = now->pid;
    // Read before the signal is sent, since the `/proc` entry goes away with the process. If it
    // cannot be read, the app is started without arguments.
    const QStringList args = processArguments(old).value_or(QStringList());
    ::kill(pid_t(old), SIGTERM);
    // Splits the wait into 50 checks: with the default of 5000 ms each sleep is 100 ms, and the
    // loop ends as soon as the process is gone.
    constexpr int steps = 50;
    for (int i = 0; i < steps && !ended(old); ++i)
        QThread::msleep(quint64(times.quit.count() / steps));
    if (!ended(old)) return false;
    // Gives a copy that something else starts again the time to announce itself; launching at once
    // could leave two copies running.
    QThread::msleep(quint64(times.settle.count()));
    if (const std::optional<LMRunningApp> back = LMSingleInstance::other(app.bundle, old);
        back && back->pid != old)
        return true;
    // `launchDetached` hands back a value on failure, so an empty result means the app was
    // started.
    return !launchDetached(app.exe, args).has_value();
}

} // namespace LMLegacyIcons
