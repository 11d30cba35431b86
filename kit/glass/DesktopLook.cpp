// GLib names struct members `signals`, which Qt's keywords turn into a macro: include it first.
#include <gio/gio.h>

#include "kit/glass/DesktopLook.h"

#include <QString>
#include <QtGlobal>

namespace {

constexpr const char* kSchema = "org.gnome.desktop.a11y.interface";
constexpr const char* kKey = "high-contrast";

} // namespace

DesktopLook::DesktopLook(std::function<void()> onChange)
    : m_onChange(std::move(onChange)) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return;
    // g_settings_new() aborts on a missing schema; look it up first.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
    if (!schema) return;
    if (g_settings_schema_has_key(schema, kKey)) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        // `this` is the handler's data: changed() gets it back as `self`, and the destructor finds
        // the handler by it, so the object must stay at one address.
        g_signal_connect(settings, "changed::high-contrast", G_CALLBACK(&DesktopLook::changed), this);
        // The settings backend only reports changes of keys that have been read once.
        (void)g_settings_get_boolean(settings, kKey);
        m_settings = settings;
    }
    // The settings object holds its own reference to the schema, so the one from the lookup can
    // go.
    g_settings_schema_unref(schema);
}

DesktopLook::~DesktopLook() {
    if (m_settings) {
        // Dropping the reference need not end the settings object if something else holds it, and
        // a later change would then call changed() on a destroyed DesktopLook.
        g_signal_handlers_disconnect_by_data(m_settings, this);
        g_object_unref(m_settings);
    }
}

// Either source is enough. The theme name is matched anywhere in the variable and in any case, so
// GTK_THEME=HighContrastInverse counts even without the schema.
bool DesktopLook::increaseContrast() const {
    if (qEnvironmentVariable("GTK_THEME").contains(QLatin1String("HighContrast"), Qt::CaseInsensitive))
        return true;
    return m_settings && g_settings_get_boolean(static_cast<GSettings*>(m_settings), kKey);
}

bool DesktopLook::reduceMotion() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return false;
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) return false;
    bool off = false;
    // Reading a key the schema lacks would abort the program, so a missing one counts as
    // animations on.
    if (g_settings_schema_has_key(schema, "enable-animations")) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        off = !g_settings_get_boolean(settings, "enable-animations");
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return off;
}

void DesktopLook::changed(void* /*settings*/, char* /*key*/, void* self) {
    auto* look = static_cast<DesktopLook*>(self);
    if (look->m_onChange) look->m_onChange();
}
