/*
 * Holds a copy of two desktop accessibility settings for the process. A desktop notice queues a
 * refresh, which rereads both values, stores them, emits the signal and only then reapplies the
 * glass look, so listeners and the look see the new values.
 */
#include "kit/glass/SystemLook.h"

#include "kit/glass/DesktopLook.h"
#include "kit/glass/GlassLook.h"

#include <QMetaObject>

namespace {

SystemLook::Source& overrideSource() {
    static SystemLook::Source source;
    return source;
}

} // namespace

SystemLook& SystemLook::shared() {
    static SystemLook look;
    return look;
}

SystemLook::SystemLook()
    : m_token(std::make_unique<DesktopLook>(
          [this] { QMetaObject::invokeMethod(this, &SystemLook::refresh, Qt::QueuedConnection); })) {
    const Settings now = read();
    m_reduceTransparency = now.reduceTransparency;
    m_increaseContrast = now.increaseContrast;
}

// Defined here because unique_ptr needs the complete DesktopLook type to delete it.
SystemLook::~SystemLook() = default;

void SystemLook::setSource(Source source) {
    overrideSource() = std::move(source);
}

SystemLook::Settings SystemLook::read() const {
    // An override wins even while the desktop token exists.
    if (overrideSource()) return overrideSource()();
    if (!m_token) return {};
    return {m_token->reduceTransparency(), m_token->increaseContrast()};
}

void SystemLook::refresh() {
    const Settings now = read();
    m_reduceTransparency = now.reduceTransparency;
    m_increaseContrast = now.increaseContrast;
    emit changed();
    GlassLook::shared().apply();
}
