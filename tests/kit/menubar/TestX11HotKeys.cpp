/*
 * Tests hot keys and window lookup against a real X server. The slots that need a display start
 * the test again in a child process and do their work there. Key presses come from xdotool, while
 * a fake clock holds back what a press sets off until the test advances it. Further xcb
 * connections let the test play a rival client and a window manager. The key table is pure
 * conversion and grabs nothing.
 */
#include "kit/menubar/MenuBarIcon.h"
#include "kit/menubar/MenuBarLegacy.h"
#include "kit/menubar/X11HotKeys.h"
#include "platform/Clock.h"
#include "tests/SelfRun.h"

#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <unistd.h>

namespace {

// Gives an LMMenuBarIcon something to drive without a tray: it is always visible, has no size or
// place, and ignores what it is told.
class FakeItem final : public LMBarItem {
public:
    bool isVisible() const override { return true; }
    void setVisible(bool) override {}
    void setToolTip(const QString&) override {}
    std::optional<QSizeF> iconSize() const override { return std::nullopt; }
    void setIconSize(const QSizeF&) override {}
    void click() override {}
    QRect rect() const override { return {}; }
};

// Blocks until xdotool has exited. A program that can't be started gives a negative result and so
// counts as failure too.
bool xdotool(const QStringList& args) {
    return QProcess::execute(QStringLiteral("xdotool"), args) == 0;
}

// The 0 asks the server to create the atom if it does not exist yet, so the names work without a
// window manager having used them. The reply is malloc'ed by xcb and freed here; a failed request
// gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// Waits until the server has taken every request sent so far.
void sync(xcb_connection_t* c) {
    // The server handles one client's requests in order, so a reply to this harmless question
    // proves the earlier ones are done. hasWindow is not handed this connection and could
    // otherwise read the old state.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

} // namespace

// Hot keys grabbed on a virtual X display (xvfb-run) and pressed with xdotool; windows of a process found
// through the root window's client list, which the test writes itself (no window manager runs there).
class TestX11HotKeys : public QObject {
    Q_OBJECT

    bool onDisplay() const { return isChildRun() && QGuiApplication::platformName() == u"xcb"; }

    void again() { runInChildOnDisplay(QProcessEnvironment::systemEnvironment()); }

private slots:
    void keysyms_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<uint>("keysym");
        QTest::addColumn<uint>("mods");
        // Command becomes X's Control, and the letter's keysym is the lower case one although the
        // text shows a capital.
        QTest::newRow("command K") << "⌘K" << uint('k') << uint(XCB_MOD_MASK_CONTROL);
        // Since Command takes Control, the Control sign moves to Mod4 and Option to Mod1.
        QTest::newRow("control option F5") << "⌃⌥F5" << 0xffc2u << uint(XCB_MOD_MASK_4 | XCB_MOD_MASK_1);
        QTest::newRow("shift space") << "⇧⌘Space" << 0x20u << uint(XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL);
        QTest::newRow("escape") << "⌘⎋" << 0xff1bu << uint(XCB_MOD_MASK_CONTROL);
        QTest::newRow("page up") << "⌘PgUp" << 0xff55u << uint(XCB_MOD_MASK_CONTROL);
        QTest::newRow("backslash") << "⌘\\" << uint('\\') << uint(XCB_MOD_MASK_CONTROL);
    }
    void keysyms() {
        QFETCH(QString, text);
        const std::optional<LMHotKey> key = LMHotKey::parse(text);
        QVERIFY(key);
        QTEST(uint(LMX11HotKeys::keysym(key->keyCode)), "keysym");
        QTEST(uint(LMX11HotKeys::xModifiers(key->modifiers)), "mods");
    }

    // A real grab fires on a key press, with Num Lock on too, and runs the peek of the last controller
    // that registered a key, whichever of the keys was pressed.
    void grabFires() {
        if (!isChildRun()) return again();
        QVERIFY(onDisplay());
        const std::unique_ptr<LMX11HotKeys> keys = LMX11HotKeys::make();
        QVERIFY(keys);
        // The shared hot keys and clock must be in place before the icons below are made, or those
        // would register and wait elsewhere.
        LMHotKeySystem::setShared(keys.get());
        FakeClock clock;
        Clock::setShared(&clock);
        QTemporaryDir root;
        LMMenuBarSettings settings;
        settings.hotkeys = {{"app.delmar.a", "⌘K"}, {"app.delmar.b", "⌃⌥F5"}};
        // The icons get only the folder, not the settings, so the keys have to be on disk before
        // the icons are built.
        QVERIFY(!LMMenuBar::save(settings, root.path(), false));
        FakeItem itemA, itemB;
        int openedA = 0, openedB = 0;
        LMMenuBarIcon a(&itemA, "gear", QStringLiteral("app.delmar.a"), LMMenuBar::Names{"A", "A"},
                        root.path(), [&] { ++openedA; });
        LMMenuBarIcon b(&itemB, "gear", QStringLiteral("app.delmar.b"), LMMenuBar::Names{"B", "B"},
                        root.path(), [&] { ++openedB; });
        QVERIFY(a.hotKey() && b.hotKey());
        QCOMPARE(LMMenuBarIcon::hotKeyOwner(), &b);
        QVERIFY(xdotool({"key", "ctrl+k"}));
        // The press arrives as an X event while qWaitFor runs the loop, and it leaves a timer on
        // the fake clock. Advancing before that timer exists would fire nothing.
        QVERIFY(QTest::qWaitFor([&] { return clock.pending() > 0; }, 20'000));
        clock.advance(1);
        // Ctrl+K belongs to a, yet b opens, because b registered last.
        QCOMPARE(openedB, 1);
        QCOMPARE(openedA, 0);
        // Num Lock adds a modifier to the key event, so a grab for the bare combination alone
        // would miss it. The second Num_Lock switches it off again.
        QVERIFY(xdotool({"key", "Num_Lock", "super+alt+F5", "Num_Lock"}));
        QVERIFY(QTest::qWaitFor([&] { return clock.pending() > 0; }, 20'000));
        clock.advance(1);
        QCOMPARE(openedB, 2);
        // Both shared pointers refer to locals of this test and would dangle after it returns.
        Clock::setShared(nullptr);
        LMHotKeySystem::setShared(nullptr);
    }

    // A key another X client holds is refused without a word; a free one still grabs.
    void heldKeyRefused() {
        if (!isChildRun()) return again();
        QVERIFY(onDisplay());
        const std::unique_ptr<LMX11HotKeys> keys = LMX11HotKeys::make();
        QVERIFY(keys);
        int screen = 0;
        xcb_connection_t* other = xcb_connect(nullptr, &screen);
        // xcb_connect returns an object even when it fails, so the error has to be asked for.
        QVERIFY(!xcb_connection_has_error(other));
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
        const LMHotKey j = *LMHotKey::parse("⌘J");
        // The other client holds Control with every key.
        const xcb_setup_t* setup = xcb_get_setup(other);
        // Taking every keycode spares the test from finding the one for J. The checked request
        // waits for the server's answer, so all the grabs are settled before the next line tries
        // its own.
        for (int code = setup->min_keycode; code <= setup->max_keycode; ++code)
            std::free(xcb_request_check(other, xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL,
                                                                    xcb_keycode_t(code), XCB_GRAB_MODE_ASYNC,
                                                                    XCB_GRAB_MODE_ASYNC)));
        QVERIFY(!keys->grab(j));
        xcb_disconnect(other);
        // The server drops the other client's grabs when it notices the closed connection, which
        // may be a little later, so the grab is tried repeatedly. A successful one is released at
        // once.
        QVERIFY(QTest::qWaitFor(
            [&] {
                const std::optional<int> ref = keys->grab(j);
                if (ref) keys->release(*ref);
                return ref.has_value();
            },
            20'000));
    }

    // Only a window the person sees counts: listed by the window manager, mapped and not minimised.
    void hasWindow() {
        if (!isChildRun()) return again();
        QVERIFY(onDisplay());
        int screen = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &screen);
        QVERIFY(!xcb_connection_has_error(c));
        const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, s->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          s->root_visual, 0, nullptr);
        const uint32_t pid = uint32_t(::getpid());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &pid);
        xcb_map_window(c, w);
        sync(c);
        // The window is mapped and carries the right process id, but no client list names it yet.
        QVERIFY(!LMLegacyIcons::hasWindow(qint32(pid)));
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, s->root, atom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW,
                            32, 1, &w);
        sync(c);
        QVERIFY(LMLegacyIcons::hasWindow(qint32(pid)));
        // The same listed window must not count for another process id.
        QVERIFY(!LMLegacyIcons::hasWindow(qint32(pid) + 1));
        // Minimised, as a window manager marks it.
        const xcb_atom_t hidden = atom(c, "_NET_WM_STATE_HIDDEN");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1,
                            &hidden);
        sync(c);
        QVERIFY(!LMLegacyIcons::hasWindow(qint32(pid)));
        // The minimised mark goes first, so that unmapping alone accounts for the next answer; the
        // window is still in the client list.
        xcb_delete_property(c, w, atom(c, "_NET_WM_STATE"));
        xcb_unmap_window(c, w);
        sync(c);
        QVERIFY(!LMLegacyIcons::hasWindow(qint32(pid)));
        xcb_disconnect(c);
    }

    void noWindowsUnderWayland() {
        if (!isChildRun()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // Without DISPLAY no X server is named, so the lookup must answer false and make()
            // must return null.
            env.remove("DISPLAY");
            env.insert("WAYLAND_DISPLAY", "wayland-none");
            return runInChild(env);
        }
        QVERIFY(!LMLegacyIcons::hasWindow(qint32(::getpid())));
        QVERIFY(!LMX11HotKeys::make());
    }
};

QTEST_MAIN(TestX11HotKeys)
#include "TestX11HotKeys.moc"
