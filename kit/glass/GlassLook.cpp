#include "kit/glass/GlassLook.h"

#include "kit/glass/GlassL10n.h"
#include "kit/glass/GlassStyle.h"
#include "kit/glass/SystemLook.h"
#include "platform/Defaults.h"
#include "platform/DesktopScheme.h"

#include <QApplication>
#include <QMainWindow>
#include <QWidget>

#include <cmath>
#include <limits>

namespace {

QString& prefixSetting() {
    static QString prefix = QStringLiteral("glass.");
    return prefix;
}

const QString kTheme = QStringLiteral("theme");
const QString kDesign = QStringLiteral("design");
const QString kPreset = QStringLiteral("preset");
const QString kCustomAccent = QStringLiteral("customAccent");
const QString kHue = QStringLiteral("hue");

int storedDesign(const Defaults& d, const QString& key) {
    const auto n = d.integer(key);
    if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max()) return 1;
    return static_cast<int>(*n);
}

// The application's main window: the active one when it is a main window, else a shown one, else
// any; none while there is none. The active window alone would be none while the application is in
// the background.
QWidget* mainWindow() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    QWidget* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!qobject_cast<QMainWindow*>(w)) continue;
        if (w == QApplication::activeWindow()) return w;
        if (!found || (w->isVisible() && !found->isVisible())) found = w;
    }
    return found;
}

} // namespace

GlassLook& GlassLook::shared() {
    static GlassLook look(keyPrefix(), Defaults::standard());
    return look;
}

QString GlassLook::keyPrefix() {
    return prefixSetting();
}

void GlassLook::setKeyPrefix(const QString& prefix) {
    prefixSetting() = prefix;
}

GlassLook::GlassLook(QString prefix, Defaults& defaults)
    : m_prefix(std::move(prefix))
    , m_window(mainWindow)
    , m_d(defaults)
    , m_theme(defaults.text(m_prefix + kTheme).value_or(QStringLiteral("system")))
    , m_design(storedDesign(defaults, m_prefix + kDesign))
    , m_preset(defaults.text(m_prefix + kPreset).value_or(QStringLiteral("glass")))
    , m_customAccent(defaults.boolean(m_prefix + kCustomAccent))
    , m_hue(defaults.real(m_prefix + kHue).value_or(222)) {}

const std::map<GlassZone, double>& GlassLook::glassDefault() {
    static const std::map<GlassZone, double> amounts{
        {GlassZone::toolbar, 40}, {GlassZone::sidebar, 32}, {GlassZone::cards, 22}, {GlassZone::window, 35}};
    return amounts;
}

const QList<GlassLook::Preset>& GlassLook::presets() {
    static const QList<Preset> list{
        {QStringLiteral("glass"), GlassL10n::text(QStringLiteral("Стекло")), glassDefault(), 0, std::nullopt,
         0.7},
        {QStringLiteral("opaque"), GlassL10n::text(QStringLiteral("Сплошной")), {}, 0, std::nullopt, 0.7},
        {QStringLiteral("light"),
         GlassL10n::text(QStringLiteral("Светлый")),
         {{GlassZone::toolbar, 20}, {GlassZone::sidebar, 22}, {GlassZone::cards, 12}, {GlassZone::window, 0}},
         0,
         std::nullopt,
         0.7},
        {QStringLiteral("warm"), GlassL10n::text(QStringLiteral("Тёплый")), glassDefault(), 40, 22.0, 0.75},
        {QStringLiteral("cold"), GlassL10n::text(QStringLiteral("Холодный")), glassDefault(), -40, 215.0,
         0.7},
    };
    return list;
}

const GlassLook::Preset& GlassLook::preset(const QString& id) {
    for (const Preset& p : presets())
        if (p.id == id) return p;
    return presets().first();
}

QColor GlassLook::accent(const Preset& preset) {
    if (!preset.hue) return GlassPalette::accent();
    return colorHsl(*preset.hue, preset.sat, 0.58);
}

QColor GlassLook::veil(const Preset& preset) {
    QColor c =
        GlassPalette::color(preset.tone >= 0 ? GlassRole::veilWarm : GlassRole::veilCool, ColorScheme::light);
    c.setAlphaF(static_cast<float>(std::abs(preset.tone) * 0.0025));
    return c;
}

// A failed write of the defaults is not reported: the choice holds in memory for this run.
void GlassLook::setTheme(const QString& theme) {
    m_theme = theme;
    if (m_persist) (void)m_d.setText(m_prefix + kTheme, theme);
    emit themeChanged();
    emit changed();
    apply();
}

void GlassLook::setDesign(int design) {
    m_design = design;
    if (m_persist) (void)m_d.setInteger(m_prefix + kDesign, design);
    emit designChanged();
    emit changed();
    apply();
}

void GlassLook::setPreset(const QString& preset) {
    m_preset = preset;
    if (m_persist) (void)m_d.setText(m_prefix + kPreset, preset);
    emit presetChanged();
    emit changed();
    apply();
}

void GlassLook::setCustomAccent(bool on) {
    m_customAccent = on;
    if (m_persist) (void)m_d.setBool(m_prefix + kCustomAccent, on);
    emit customAccentChanged();
    emit changed();
    applyPalette();
}

void GlassLook::setHue(double hue) {
    m_hue = hue;
    if (m_persist) (void)m_d.setDouble(m_prefix + kHue, hue);
    emit hueChanged();
    emit changed();
    applyPalette();
}

double GlassLook::glass(GlassZone zone) const {
    if (SystemLook::shared().reduceTransparency()) return 0;
    const auto& amounts = current().glass;
    const auto it = amounts.find(zone);
    return it == amounts.end() ? 0 : it->second / 100;
}

QColor GlassLook::accent() const {
    if (m_customAccent) return colorHsl(m_hue, 0.7, 0.58);
    return accent(current());
}

QColor GlassLook::stroke(ColorScheme scheme) const {
    return GlassPalette::color(
        SystemLook::shared().increaseContrast() ? GlassRole::contrastOutline : GlassRole::outline, scheme);
}

bool GlassLook::isDefault() const {
    return m_theme == QLatin1String("system") && m_design == 1 && m_preset == QLatin1String("glass") &&
           !m_customAccent;
}

void GlassLook::reset() {
    setTheme(QStringLiteral("system"));
    setDesign(1);
    setPreset(QStringLiteral("glass"));
    setCustomAccent(false);
}

void GlassLook::applyPalette() {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    if (!m_followsDesktop) {
        m_followsDesktop = true;
        // Queued: the kit's look lays the desktop's new palette first, and this look's theme and
        // accent go back over it.
        connect(&DesktopScheme::shared(), &DesktopScheme::changed, this, &GlassLook::applyPalette,
                Qt::QueuedConnection);
    }
    // Qt has no application-wide appearance switch: the theme is the palette every widget inherits.
    // "system" is the palette the rest of the program gives the application (the kit's look follows
    // the desktop's scheme): the one in force, unless that is still the one this look laid.
    const QPalette now = QGuiApplication::palette();
    if (!m_laid || now != *m_laid) m_beneath = now;
    QPalette target = *m_beneath;
    if (m_theme == QLatin1String("light"))
        target = GlassPalette::widgetPalette(ColorScheme::light);
    else if (m_theme == QLatin1String("dark"))
        target = GlassPalette::widgetPalette(ColorScheme::dark);
    // Selections and the filled part of sliders carry the look's accent, also over the desktop's
    // own palette, and their text whichever of black and white reads on it.
    target.setColor(QPalette::Highlight, accent());
    target.setColor(QPalette::HighlightedText, textOn(accent()));
    if (now != target) {
        if (qobject_cast<QApplication*>(QCoreApplication::instance()))
            QApplication::setPalette(target);
        else
            QGuiApplication::setPalette(target);
    }
    m_laid = QGuiApplication::palette();
}

void GlassLook::apply() {
    // Fusion's control edges come from the window colour whatever the palette says; the glass style
    // draws them in the palette's edge colour.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) &&
        !qobject_cast<GlassStyle*>(QApplication::style()))
        QApplication::setStyle(new GlassStyle);
    applyPalette();
    QWidget* const w = m_window ? m_window() : nullptr;
    if (!w) return;
    // There is no behind-window blur to reveal on Linux: a glass window simply leaves its background to
    // the aurora (which lays a solid stand-in under its base colour); an opaque one paints the window colour.
    if (glass(GlassZone::window) > 0) {
        w->setAutoFillBackground(false);
    } else {
        w->setBackgroundRole(QPalette::Window);
        w->setAutoFillBackground(true);
    }
}
