#pragma once

#include "kit/menubar/MenuBarIcon.h"

#include <QAbstractNativeEventFilter>

#include <memory>

// Hot keys grabbed on the X display's root window (X11 and XWayland), with every lock-key variant.
// A refused grab is silent. Wayland lets no program grab a key: there `make` gives none.
class LMX11HotKeys final : public LMHotKeySystem, public QAbstractNativeEventFilter {
public:
    // None without an X connection.
    static std::unique_ptr<LMX11HotKeys> make();
    // Once per process: grabs through the X display from then on, when there is one.
    static void installShared();
    ~LMX11HotKeys() override;

    std::optional<int> grab(const LMHotKey& key) override;
    void release(int ref) override;
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

    // The X keysym of a hot key's key code, 0 for none.
    static quint32 keysym(quint32 keyCode);
    // The X modifier mask of the hot key's modifiers (⌘ Control, ⌃ Mod4, ⌥ Mod1, ⇧ Shift).
    static quint16 xModifiers(quint32 modifiers);

    struct State;

private:
    explicit LMX11HotKeys(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};
