#pragma once

#include <functional>

// The accessibility display settings that Linux desktops publish: GNOME's high-contrast switch (also
// honoured by other GTK desktops) and a high-contrast GTK theme named in GTK_THEME. No desktop publishes
// a reduce-transparency setting, so that one is always off here.
class DesktopLook {
public:
    // `onChange` runs on the creating thread's main loop when the desktop announces a change.
    explicit DesktopLook(std::function<void()> onChange);
    ~DesktopLook();
    DesktopLook(const DesktopLook&) = delete;
    DesktopLook& operator=(const DesktopLook&) = delete;

    bool increaseContrast() const;
    bool reduceTransparency() const { return false; }
    // GNOME's "enable-animations" switched off (read at each call); false without the schema.
    static bool reduceMotion();

private:
    static void changed(void* settings, char* key, void* self);

    std::function<void()> m_onChange;
    void* m_settings = nullptr; // GSettings*, when the desktop's schema is installed
};
