/*
 * Grabs global hot keys on the X root window and reports their presses through a native event
 * filter. `grab` turns a key code into a keysym, finds the keycode that carries it, and grabs that
 * once per lock-key state. The grab is stored under a number, which `pressed` receives on a press
 * and `release` takes to undo it. Each ungrab must use the same keycode, modifiers and lock
 * variants as the grab, which is why both are kept in `State`.
 */
#include "kit/menubar/X11HotKeys.h"

#include <QGuiApplication>
#include <QHash>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

// The lock keys a grab must not depend on: none, Caps Lock, Num Lock (Mod2) and both.
constexpr quint16 lockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// `mods` holds the modifiers without the lock bits, the form in which the event filter compares
// them.
struct Grab {
    xcb_keycode_t code;
    quint16 mods;
};

} // namespace

struct LMX11HotKeys::State {
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    QHash<int, Grab> grabs;
    // Counts up with each successful grab and is not wound back on release, so an old reference
    // does not come to mean a newer key.
    int next = 1;
};

std::unique_ptr<LMX11HotKeys> LMX11HotKeys::make() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return nullptr;
    auto state = std::make_unique<State>();
    state->connection = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(state->connection)).data;
    if (!screen) return nullptr;
    state->root = screen->root;
    std::unique_ptr<LMX11HotKeys> keys(new LMX11HotKeys(std::move(state)));
    // Without the filter the grabs would work but their presses would not reach
    // `nativeEventFilter`.
    qGuiApp->installNativeEventFilter(keys.get());
    return keys;
}

void LMX11HotKeys::installShared() {
    static bool tried = false;
    if (tried) return;
    // Set before the attempt, so a first call without an X connection is final and later calls do
    // not try again.
    tried = true;
    // Kept for the process's life, as grabs stay until the process ends.
    static std::unique_ptr<LMX11HotKeys> shared = make();
    if (shared) LMHotKeySystem::setShared(shared.get());
}

LMX11HotKeys::LMX11HotKeys(std::unique_ptr<State> state)
    : m_state(std::move(state)) {}

LMX11HotKeys::~LMX11HotKeys() {
    for (auto it = m_state->grabs.cbegin(); it != m_state->grabs.cend(); ++it)
        for (quint16 lock : lockVariants)
            xcb_ungrab_key(m_state->connection, it->code, m_state->root, it->mods | lock);
    // xcb buffers requests, so the ungrabs may not reach the server without a flush.
    xcb_flush(m_state->connection);
    if (qGuiApp) qGuiApp->removeNativeEventFilter(this);
}

quint32 LMX11HotKeys::keysym(quint32 keyCode) {
    for (const auto& [name, code] : LMHotKey::keys()) {
        if (code != keyCode) continue;
        // Keysyms of ASCII characters equal their character codes, and letters are looked up in
        // lower case: "A" gives 0x61.
        if (name.size() == 1 && name.at(0).unicode() < 0x80) return name.at(0).toLower().unicode();
        static const QHash<QString, quint32> named{
            {QStringLiteral("Space"), 0x20}, {QStringLiteral("⏎"), 0xff0d},
            {QStringLiteral("⇥"), 0xff09},   {QStringLiteral("⌫"), 0xff08},
            {QStringLiteral("⎋"), 0xff1b},   {QStringLiteral("←"), 0xff51},
            {QStringLiteral("↑"), 0xff52},   {QStringLiteral("→"), 0xff53},
            {QStringLiteral("↓"), 0xff54},   {QStringLiteral("Home"), 0xff50},
            {QStringLiteral("End"), 0xff57}, {QStringLiteral("PgUp"), 0xff55},
            {QStringLiteral("PgDn"), 0xff56}};
        if (named.contains(name)) return named.value(name);
        // Function keys are numbered in a row from F1 at 0xffbe, so F5 gives 0xffc2. The single
        // letter F was already handled above.
        if (name.startsWith(QLatin1Char('F'))) return 0xffbe + name.mid(1).toUInt() - 1;
    }
    return 0;
}

quint16 LMX11HotKeys::xModifiers(quint32 modifiers) {
    quint16 out = 0;
    if (modifiers & 0x100) out |= XCB_MOD_MASK_CONTROL;
    if (modifiers & 0x1000) out |= XCB_MOD_MASK_4;
    if (modifiers & 0x800) out |= XCB_MOD_MASK_1;
    if (modifiers & 0x200) out |= XCB_MOD_MASK_SHIFT;
    return out;
}

// Gives a reference only if the key was granted for every lock variant; otherwise nothing stays
// grabbed. It waits for the server's answers, so it blocks for a few round trips.
std::optional<int> LMX11HotKeys::grab(const LMHotKey& key) {
    xcb_connection_t* c = m_state->connection;
    const quint32 sym = keysym(key.keyCode);
    if (sym == 0) return std::nullopt;
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> map(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr),
        &std::free);
    if (!map) return std::nullopt;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    const int per = map->keysyms_per_keycode;
    std::optional<xcb_keycode_t> code;
    // The table holds `per` keysyms for each keycode, one keycode after another. The first keycode
    // with the keysym in any of its columns wins.
    for (int i = 0; i < count && !code; ++i)
        for (int j = 0; j < per && !code; ++j)
            if (syms[i * per + j] == sym) code = xcb_keycode_t(setup->min_keycode + i);
    if (!code) return std::nullopt;
    const quint16 mods = xModifiers(key.modifiers);
    bool refused = false;
    for (quint16 lock : lockVariants) {
        const xcb_void_cookie_t cookie = xcb_grab_key_checked(c, 1, m_state->root, mods | lock, *code,
                                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            std::free(error);
            refused = true;
        }
    }
    if (refused) {
        // Some variants may have been granted before or after the refused one, so all of them are
        // given back.
        for (quint16 lock : lockVariants)
            xcb_ungrab_key(c, *code, m_state->root, mods | lock);
        xcb_flush(c);
        return std::nullopt;
    }
    const int ref = m_state->next++;
    m_state->grabs.insert(ref, {*code, mods});
    return ref;
}

void LMX11HotKeys::release(int ref) {
    const auto it = m_state->grabs.constFind(ref);
    if (it == m_state->grabs.constEnd()) return;
    for (quint16 lock : lockVariants)
        xcb_ungrab_key(m_state->connection, it->code, m_state->root, it->mods | lock);
    xcb_flush(m_state->connection);
    m_state->grabs.erase(it);
}

bool LMX11HotKeys::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client, so it is masked off before the type is
    // compared.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS) return false;
    const auto* press = static_cast<const xcb_key_press_event_t*>(message);
    // Drops Caps Lock and Num Lock from the state: Control with Num Lock, 0x14, becomes 0x04 and
    // matches a grab of Control alone.
    const quint16 state = press->state & ~quint16(XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2);
    for (auto it = m_state->grabs.cbegin(); it != m_state->grabs.cend(); ++it) {
        if (it->code != press->detail || it->mods != state) continue;
        if (pressed) pressed(it.key());
        // Returning straight after the callback means that a handler which grabs or releases keys
        // does not disturb this loop. True keeps the press from going further into Qt.
        return true;
    }
    return false;
}
