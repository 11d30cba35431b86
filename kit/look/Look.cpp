/*
 * Holds the chosen look, turns it into a light and a dark palette, and hands out colours,
 * gradients and fonts made from it. Construction fills the fields from the stored defaults; a
 * setter built on assign() then changes the field, stores it, runs apply() and announces the
 * change. apply() rebuilds both palettes into the one LMPaletteBox shared by the process, so with
 * several models the last rebuild wins, and then gives the application its Qt palette. While
 * holding is on, fields and defaults still change, but apply() does nothing and the changed signal
 * is kept back.
 */
#include "kit/look/Look.h"

#include "kit/basics/FolderWatch.h"
#include "kit/look/LookImages.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/DesktopScheme.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImageReader>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace LMPaletteCore;

namespace {

// Reals are taken only when stored as numbers, the flag only as a flag.
std::optional<double> storedReal(const Defaults& d, const QString& key) {
    const std::optional<Defaults::Value> v = d.object(key);
    if (!v) return std::nullopt;
    if (const double* x = std::get_if<double>(&*v)) return *x;
    // A whole number may be stored as an integer: 1 is widened to 1.0 here. A flag or a text under
    // the key gives none, so the caller keeps its default.
    if (const qint64* n = std::get_if<qint64>(&*v)) return static_cast<double>(*n);
    return std::nullopt;
}

std::optional<bool> storedFlag(const Defaults& d, const QString& key) {
    const std::optional<Defaults::Value> v = d.object(key);
    if (!v) return std::nullopt;
    if (const bool* b = std::get_if<bool>(&*v)) return *b;
    return std::nullopt;
}

std::optional<LMRGB> hexColour(const std::optional<QString>& hex) {
    if (!hex) return std::nullopt;
    return LMRGB(*hex);
}

// The second accent of an own accent: its OKLCH hue turned by 0.7 radians.
LMRGB turned(const LMRGB& own) {
    const Triple lch = to_lch(triple(own));
    return rgb(from_lch(lch[0], lch[1], lch[2] + 0.7));
}

// The result points into the list, so it is good only while that list lives unchanged. Null means
// that no entry has this id.
const LMStyle* findStyle(const QList<LMStyle>& list, const QString& id) {
    for (const LMStyle& s : list)
        if (s.id == id) return &s;
    return nullptr;
}

// The application's palette before any look replaced it: what "system" returns to. One per
// application, as the palette is, whichever model set it.
std::optional<QPalette>& toolkitPalette() {
    static std::optional<QPalette> palette;
    return palette;
}

} // namespace

Look& Look::shared() {
    // The object is never deleted, so it stays usable while other statics are destroyed at exit.
    // joinEnvironment() runs inside the static's initialiser and must not call shared(), which
    // would re-enter an unfinished initialisation.
    static Look* const look = [] {
        auto* made = new Look(Defaults::standard(), QStringLiteral("look."));
        made->joinEnvironment();
        return made;
    }();
    return *look;
}

Look::Look(Defaults& defaults, QString keyPrefix, QObject* parent)
    : QObject(parent)
    , m_d(defaults)
    , m_prefix(std::move(keyPrefix))
    , m_presets(LMTokens::presets()) {
    m_daylight = localDaylight();
    m_mine = LMLookMine::list();

    const auto key = [this](const char* name) { return m_prefix + QLatin1String(name); };
    // Where no value is found, the field keeps the initial value it already has. The optional()
    // reader below leaves none instead, which means that no such choice was made.
    const auto text = [&](const char* name, QString& field) { field = m_d.text(key(name)).value_or(field); };
    const auto real = [&](const char* name, double& field) {
        field = storedReal(m_d, key(name)).value_or(field);
    };
    const auto optional = [&](const char* name, std::optional<QString>& field) {
        field = m_d.text(key(name));
    };
    text("style", m_style);
    real("hue", m_hue);
    real("glass", m_glass);
    real("tint", m_tint);
    text("theme", m_theme);
    real("text", m_textScale);
    real("contrast", m_contrast);
    real("radius", m_radiusScale);
    real("density", m_density);
    m_together = storedFlag(m_d, key("together")).value_or(m_together);
    optional("ownAccent", m_ownAccent);
    optional("ownBg", m_ownBg);
    optional("ownInk", m_ownInk);
    optional("image", m_image);
    real("imageBlur", m_imageBlur);
    real("imageVeil", m_imageVeil);
    text("font", m_fontID);
    text("working", m_working);

    // The fields must be loaded first, since the palettes depend on them. Calling rebuild() and
    // not apply() fills the palette box but leaves the application's Qt palette alone and emits no
    // applied signal.
    rebuild();
    loadBackdrop();
}

Look::~Look() = default;

// A failed write of the defaults is not reported: the choice holds in memory for this run.
void Look::store(const char* key, const QString& value) {
    (void)m_d.setText(m_prefix + QLatin1String(key), value);
}

void Look::store(const char* key, double value) {
    (void)m_d.setDouble(m_prefix + QLatin1String(key), value);
}

// None removes the key, so that the next start finds nothing there and the constructor reads none
// again.
void Look::store(const char* key, const std::optional<QString>& value) {
    if (value)
        store(key, *value);
    else
        (void)m_d.remove(m_prefix + QLatin1String(key));
}

// The field is set before apply() because rebuild() reads the fields, not the argument. There is
// no test for an equal value: setting the same one again still stores, rebuilds and emits.
template <typename T> void Look::assign(T& field, const T& value, const char* key) {
    field = value;
    store(key, value);
    apply();
    announce();
}

void Look::announce() {
    if (m_holding)
        m_heldChange = true;
    else
        emit changed();
}

// A plain flag, not a counter: the first call with false ends the batch, however many calls with
// true came before. Releasing emits at most one changed signal and does not run apply(), so the
// palettes stay as they were until apply() is called after the release.
void Look::setHolding(bool on) {
    m_holding = on;
    // The batch's changes reach observers as one, once its fields are all in place.
    if (!on && std::exchange(m_heldChange, false)) emit changed();
}

void Look::setStyle(const QString& style) {
    assign(m_style, style, "style");
}
void Look::setTheme(const QString& theme) {
    assign(m_theme, theme, "theme");
}
void Look::setFontID(const QString& id) {
    assign(m_fontID, id, "font");
}
void Look::setWorking(const QString& id) {
    assign(m_working, id, "working");
}
void Look::setHue(double hue) {
    assign(m_hue, hue, "hue");
}
void Look::setGlass(double glass) {
    assign(m_glass, glass, "glass");
}
void Look::setTint(double tint) {
    assign(m_tint, tint, "tint");
}
void Look::setTextScale(double scale) {
    assign(m_textScale, scale, "text");
}
void Look::setContrast(double contrast) {
    assign(m_contrast, contrast, "contrast");
}
void Look::setRadiusScale(double scale) {
    assign(m_radiusScale, scale, "radius");
}
void Look::setDensity(double density) {
    assign(m_density, density, "density");
}
void Look::setImageBlur(double blur) {
    assign(m_imageBlur, blur, "imageBlur");
}
void Look::setImageVeil(double veil) {
    assign(m_imageVeil, veil, "imageVeil");
}
void Look::setOwnAccent(const std::optional<QString>& hex) {
    assign(m_ownAccent, hex, "ownAccent");
}
void Look::setOwnBg(const std::optional<QString>& hex) {
    assign(m_ownBg, hex, "ownBg");
}
void Look::setOwnInk(const std::optional<QString>& hex) {
    assign(m_ownInk, hex, "ownInk");
}

// Needs its own steps because the picture has to be loaded as well as named. loadBackdrop()
// announces by itself, so outside a batch observers hear changed twice: first with the new picture
// and the previous palettes, then with everything in place.
void Look::setImage(const std::optional<QString>& name) {
    m_image = name;
    store("image", name);
    loadBackdrop();
    apply();
    announce();
}

void Look::setTogether(bool on) {
    m_together = on;
    (void)m_d.setBool(m_prefix + QStringLiteral("together"), on);
    announce();
    if (on) pullEnvironment(true);
}

void Look::setBackdrop(const QImage& image) {
    m_backdrop = image;
    announce();
}

// Changes only the value in memory and does not touch the palettes; tickDaylight() calls apply()
// when the theme depends on it.
void Look::setDaylight(bool on) {
    m_daylight = on;
    announce();
}

void Look::setExtraSets(const QList<LMSkinSet>& sets) {
    m_extraSets = sets;
    announce();
}

void Look::setPresets(const QList<LMPreset>& presets) {
    m_presets = presets;
    announce();
}

void Look::setUndoChoice(const std::optional<LMLookChoice>& choice) {
    m_undoChoice = choice;
    announce();
}

// Replaces the list in memory only; nothing is written to the saved looks here.
void Look::setMine(const QList<LMMyLook>& looks) {
    m_mine = looks;
    announce();
}

// The palettes are rebuilt first because appPalette() reads them back from the box. Without a
// QGuiApplication there is no Qt palette to set, but the callback and the signal still follow.
void Look::apply() {
    if (m_holding) return;
    rebuild();
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Qt has no application-wide appearance switch: the theme is the palette every window inherits.
        const QString shown = shownTheme();
        // Stays none when the theme is neither light nor dark, the desktop is not dark and no
        // palette was ever replaced: the toolkit's own is then still in place.
        std::optional<QPalette> target;
        if (shown == QLatin1String("light"))
            target = appPalette(false);
        else if (shown == QLatin1String("dark") || followDesktop())
            target = appPalette(true);
        else
            target = toolkitPalette();
        // Saved once, just before the first replacement; later the application's palette would
        // already be one of the kit's. Starting on "dark" saves the original, and a later switch
        // to "system" on a light desktop puts it back.
        if (target && !toolkitPalette()) toolkitPalette() = QGuiApplication::palette();
        // Setting a palette sends a change event to the windows, so an equal one is not set again.
        if (target && QGuiApplication::palette() != *target) QGuiApplication::setPalette(*target);
    }
    if (m_onApply) m_onApply();
    emit applied();
}

bool Look::followDesktop() {
    DesktopScheme& desktop = DesktopScheme::shared();
    if (!m_followsDesktop) {
        m_followsDesktop = true;
        // Connected once per model, the first time the desktop's preference matters, and kept when
        // the theme changes. The handler therefore checks that "system" is still what is shown.
        // The connection ends with this object.
        connect(&desktop, &DesktopScheme::changed, this, [this] {
            if (shownTheme() == QLatin1String("system")) apply();
        });
    }
    // The toolkit gives the light palette whatever the desktop prefers: a dark desktop gets the kit's.
    return desktop.prefersDark();
}

// An unknown id changes nothing at all.
void Look::configure(const QString& app) {
    const auto& apps = LMTokens::apps();
    const auto row = apps.constFind(app);
    if (row == apps.constEnd()) return;
    m_defaults = row->defaults;
    setPresets(row->presets);
    m_appName = row->name;
    // A stored style marks a look that was already chosen. Without one, all five defaults are
    // written, even over a stored hue or glass; setStyle() stores the style, so the next start
    // skips this block.
    if (!m_d.text(m_prefix + QStringLiteral("style"))) {
        setStyle(m_defaults.style);
        setHue(m_defaults.hue);
        setGlass(m_defaults.glass);
        setTint(m_defaults.tint);
        setTheme(m_defaults.theme);
    }
    pullEnvironment(true);
}

// An own background decides before the theme does, since light or dark has to suit that colour.
// Otherwise "auto" follows the daylight flag and other themes pass through as they are, so
// "system" can be returned.
QString Look::shownTheme() const {
    if (m_ownBg)
        return own_dark(triple(LMRGB(*m_ownBg))) != 0 ? QStringLiteral("dark") : QStringLiteral("light");
    if (m_theme == QLatin1String("auto"))
        return m_daylight ? QStringLiteral("light") : QStringLiteral("dark");
    return m_theme;
}

std::optional<LMColorScheme> Look::colorScheme() const {
    const QString shown = shownTheme();
    if (shown == QLatin1String("light")) return LMColorScheme::light;
    if (shown == QLatin1String("dark")) return LMColorScheme::dark;
    return std::nullopt;
}

// An own accent replaces both colours of the style, the second being derived from the first.
void Look::rebuild() {
    const std::optional<LMRGB> own = hexColour(m_ownAccent);
    auto [a, b] = rgbPair(m_style, m_hue);
    if (own) {
        a = *own;
        b = turned(*own);
    }
    double g = m_glass;
    // A picture needs at least the glass its veil leaves: a veil of 0.5 gives 0.45, which lifts a
    // glass of 0.2 but leaves 0.6 alone. A veil of 1 gives 0 and changes nothing.
    if (m_image) g = std::max(m_glass, (1 - m_imageVeil) * 0.9);
    LMPalette::Options o{.a = a,
                         .b = b,
                         .dark = false,
                         .glass = g,
                         .tint = m_tint,
                         .contrast = m_contrast,
                         .flat = false,
                         .ownBg = hexColour(m_ownBg),
                         .ownText = hexColour(m_ownInk),
                         .image = m_image.has_value()};
    // Both variants come from the same options, apart from the dark flag, and are published in one
    // call. Switching between light and dark can then read the box without new inputs.
    const LMPalette light = LMPalette::make(o);
    o.dark = true;
    const LMPalette dark = LMPalette::make(o);
    LMPaletteBox::shared().set(light, dark);
}

void Look::loadBackdrop() {
    std::optional<QByteArray> bytes = m_image ? LMLookImages::data(*m_image) : std::nullopt;
    if (!bytes) {
        setBackdrop(QImage());
        return;
    }
    // The buffer reads from bytes without copying them, so bytes has to outlive the reader.
    QBuffer buffer(&*bytes);
    buffer.open(QIODevice::ReadOnly);
    // Data that cannot be decoded gives a null image, the same as having no picture.
    setBackdrop(QImageReader(&buffer).read());
}

// Both ends are included: local time from 07:00 to 19:59 counts as day.
bool Look::localDaylight() const {
    const int hour = Clock::shared().now().toLocalTime().time().hour();
    return hour >= 7 && hour <= 19;
}

// Does nothing until the answer flips. The flag is set before apply() because shownTheme() reads
// it there.
void Look::tickDaylight() {
    const bool now = localDaylight();
    if (now == m_daylight) return;
    setDaylight(now);
    if (m_theme == QLatin1String("auto")) apply();
}

std::pair<LMRGB, LMRGB> Look::rgbPair(const QString& style, double hue) {
    if (style == QLatin1String("custom")) {
        // Keeps the fractional part, so a sum of 1.1 wraps to 0.1. Truncation keeps the sign, so
        // this wraps into 0 to 1 only for sums that are not negative.
        const double f = (hue + LMTokens::custom::hueShift) - std::trunc(hue + LMTokens::custom::hueShift);
        return {hsv(hue, LMTokens::custom::saturation, LMTokens::custom::brightness),
                hsv(f, LMTokens::custom::saturation2, LMTokens::custom::brightness2)};
    }
    const LMStyle* s = findStyle(LMTokens::styles(), style);
    if (!s) s = findStyle(LMTokens::extra(), style);
    // An unknown id falls back to the first style, so that list must not be empty.
    if (!s) s = &LMTokens::styles().first();
    return {LMRGB(s->hexA), LMRGB(s->hexB)};
}

// Hue is in turns, with 0 and 1 both red. Each channel starts at v and is lowered by its distance
// from the hue. With h = 0 and s = v = 1, k is 5, 3 and 1, the clamped terms are 0, 1 and 1, and
// the result is (1, 0, 0).
LMRGB Look::hsv(double h, double s, double v) {
    const auto channel = [&](double n) {
        const double k = std::fmod(n + 6 * h, 6);
        return v - v * s * std::clamp(std::min(k, 4 - k), 0.0, 1.0);
    };
    return {channel(5), channel(3), channel(1)};
}

// Reads the palette box, so it gives the colours of the last rebuild.
QPalette Look::appPalette(bool dark) {
    const LMPalette p = LMPaletteBox::shared().palette(dark);
    const QColor window = p.bg.color();
    // This constructor derives the full set of roles from the button and window colours, which
    // covers the roles not set below.
    QPalette palette(p.raised.color(), window);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, p.text.color());
    palette.setColor(QPalette::Base, p.surface.color());
    palette.setColor(QPalette::AlternateBase, p.raised.color());
    palette.setColor(QPalette::Text, p.text.color());
    palette.setColor(QPalette::Button, p.raised.color());
    palette.setColor(QPalette::ButtonText, p.text.color());
    palette.setColor(QPalette::ToolTipBase, p.raised.color());
    palette.setColor(QPalette::ToolTipText, p.text.color());
    palette.setColor(QPalette::PlaceholderText, p.faint.color());
    palette.setColor(QPalette::Highlight, p.fillA.color());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, p.accent.color());
    palette.setColor(QPalette::LinkVisited, p.accent2.color());
    palette.setColor(QPalette::Mid, p.line.color());
    palette.setColor(QPalette::Dark, p.line.color());
    // Setting a colour without a group sets it for all groups, so the disabled colours must come
    // after the lines above or they would be overwritten.
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, p.faint.color());
    return palette;
}

// Built on first use and alive until the program ends, so the reference may be kept. The same
// holds for the other colours below that use a local static, and all models share them.
const LMLiveColor& Look::textColor() {
    static const LMLiveColor c = LMColor::lmLinked("look.text");
    return c;
}
const LMLiveColor& Look::dimColor() {
    return LMColor::lmDim();
}
const LMLiveColor& Look::faintColor() {
    return LMColor::lmFaint();
}
const LMLiveColor& Look::accentColor() {
    static const LMLiveColor c = LMColor::lmLinked("look.accent");
    return c;
}
const LMLiveColor& Look::accent2Color() {
    static const LMLiveColor c = LMColor::lmLinked("look.accent2");
    return c;
}
const LMLiveColor& Look::fillColor() {
    static const LMLiveColor c = LMColor::lmLinked("look.fill");
    return c;
}
const LMLiveColor& Look::fill2Color() {
    static const LMLiveColor c = LMColor::lmLinked("look.fill2");
    return c;
}
const LMLiveColor& Look::surfaceColor() {
    static const LMLiveColor c = LMColor::lmLinked("look.surface");
    return c;
}
const LMLiveColor& Look::raisedColor() {
    static const LMLiveColor c = LMColor::lmLinked("look.raised");
    return c;
}
const LMLiveColor& Look::lineColor() {
    static const LMLiveColor c = LMColor::lmLinked("look.line");
    return c;
}

LMPalette Look::palette(bool dark) const {
    return LMPaletteBox::shared().palette(dark);
}

// Taken from the built palette and not from m_glass, so during a batch it still shows the state
// before it.
double Look::glassOn() const {
    return 1 - LMPaletteBox::shared().l().scrim;
}

// The live colours are resolved to plain ones at this call; a gradient kept by the caller does not
// follow a later change of look.
QLinearGradient Look::gradient(const QRectF& rect) const {
    QLinearGradient g(rect.topLeft(), rect.bottomRight());
    g.setColorAt(0, fillColor().resolve());
    g.setColorAt(1, fill2Color().resolve());
    return g;
}

// Uses the style's own pair and not the palette's fill colours, so the result does not depend on
// light or dark.
QLinearGradient Look::vivid(const QRectF& rect) const {
    const auto [a, b] = pair();
    QLinearGradient g(rect.topLeft(), rect.bottomRight());
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    return g;
}

// A style given by the caller is shown as itself, with the own accent ignored; only the current
// look lets the own accent win.
std::pair<QColor, QColor> Look::pair(const std::optional<QString>& style) const {
    if (style) return pair(*style, m_hue);
    if (m_ownAccent) {
        const LMRGB own(*m_ownAccent);
        return {own.color(), turned(own).color()};
    }
    return pair(m_style, m_hue);
}

std::pair<QColor, QColor> Look::pair(const QString& style, double hue) {
    if (style == QLatin1String("custom")) {
        const auto [a, b] = rgbPair(style, hue);
        return {a.color(), b.color()};
    }
    // The extra styles are searched first here, the reverse of rgbPair(), so an id found in both
    // lists would give its extra entry.
    const LMStyle* s = findStyle(LMTokens::extra(), style);
    if (!s) s = findStyle(LMTokens::styles(), style);
    if (!s) s = &LMTokens::styles().first();
    return {s->a, s->b};
}

// Full opacity up to the glass the veil already gives, then a straight fall to 0.2 at a glass of
// 0.9. With a veil of 0.5, v is 0.45, and a glass of 0.675 gives 1 - 0.8 * 0.225 / 0.45 = 0.6.
double Look::backdropOpacity() const {
    const double v = (1 - m_imageVeil) * 0.9;
    // The first test also keeps the divisor below from being zero, which a veil of 0 would cause.
    if (v >= 0.9 || v >= m_glass) return 1;
    return 1 - 0.8 * (m_glass - v) / (0.9 - v);
}

// Rounded to whole points: 11 at a scale of 1.5 is 16.5 and becomes 17.
double Look::size(double points) const {
    return std::round(points * m_textScale);
}

// An unknown font id, or a design not named here, gives the standard design.
LMFontDesign Look::fontDesign() const {
    for (const LMTokens::FontChoice& f : LMTokens::fonts()) {
        if (f.id != m_fontID) continue;
        if (f.design == QLatin1String("rounded")) return LMFontDesign::rounded;
        if (f.design == QLatin1String("serif")) return LMFontDesign::serif;
        if (f.design == QLatin1String("monospaced")) return LMFontDesign::monospaced;
        return LMFontDesign::standard;
    }
    return LMFontDesign::standard;
}

QFont Look::font(double points, QFont::Weight weight, LMFontDesign design) const {
    // Standard stands for "whatever is chosen", so it cannot force the plain font when the look
    // has another. An explicit design wins over the choice.
    if (design == LMFontDesign::standard) design = fontDesign();
    const bool haveApp = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    QFont f;
    if (design == LMFontDesign::monospaced) {
        // The font database needs a QGuiApplication; without one the default QFont is used. This
        // assignment replaces the whole font, so hint, size and weight are set after it.
        if (haveApp) f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        f.setStyleHint(QFont::Monospace);
    } else {
        if (haveApp) f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        if (design == LMFontDesign::serif) {
            f.setFamilies({QStringLiteral("serif")});
            f.setStyleHint(QFont::Serif);
        }
    }
    f.setPointSizeF(size(points));
    f.setWeight(weight);
    return f;
}

LMLiveColor Look::readable(const QColor& colour, double soft) const {
    return LMColor::lmReadable(LMRGB(colour), soft);
}

// Builds a palette for a preset from the arguments alone, without touching the palette box or the
// current look. A preset without a style borrows the colours, glass and tint passed in.
LMPalette Look::palette(const LMPreset& preset, bool dark, const QString& style, double hue, double glass,
                        double tint, double contrast) {
    const bool styled = !preset.style.isEmpty();
    auto [a, b] = styled ? rgbPair(preset.style, preset.hue) : rgbPair(style, hue);
    if (preset.accent) {
        a = LMRGB(*preset.accent);
        b = turned(a);
    }
    const bool picture = preset.image && !preset.image->isEmpty();
    double g = styled ? preset.glass : glass;
    const double t = styled ? preset.tint : tint;
    // With a picture the starting point is the preset's own glass, even when it has no style. A
    // missing veil counts as 0.5: (1 - 0.5) * 0.9 = 0.45.
    if (picture) g = std::max(preset.glass, preset.veil ? (1 - *preset.veil) * 0.9 : 0.45);
    return LMPalette::make({.a = a,
                            .b = b,
                            .dark = dark,
                            .glass = g,
                            .tint = t,
                            .contrast = preset.contrast.value_or(contrast),
                            .flat = false,
                            .ownBg = hexColour(preset.bg),
                            .ownText = hexColour(preset.ink),
                            .image = picture});
}
