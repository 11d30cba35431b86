// The look as a whole: presets, reset, undo, saved looks, and the exchange through the shared look file.
#include "kit/look/Look.h"

#include "kit/basics/FolderWatch.h"
#include "kit/basics/Strings.h"
#include "platform/Clock.h"

#include <cmath>

using namespace std::chrono_literals;

namespace {

// The bound is exclusive: 0.72 and 0.725 match, 0.72 and 0.74 do not.
bool nearly(double a, double b) {
    return std::abs(a - b) < 0.01;
}

// The shortest text that reads back as the same real, with ".0" on whole numbers.
QString real(double v) {
    if (std::isnan(v)) return QStringLiteral("nan");
    if (std::isinf(v)) return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    // Below this bound a whole number fits a qint64, so the cast is defined: 1 gives "1.0", while
    // 0.72 takes the last line.
    if (std::trunc(v) == v && std::abs(v) < 1e16)
        return QString::number(static_cast<qint64>(v)) + QStringLiteral(".0");
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

} // namespace

// Each setter stores its value and calls apply(), which does nothing while m_holding is true; the
// work is thus done once, after the last setter. The earlier flag is kept so that a batch inside
// another one does not end the outer hold.
template <typename Changes> void Look::batch(Changes changes) {
    const bool outer = m_holding;
    m_holding = true;
    changes();
    m_holding = outer;
    // The flag has to be restored first, or this call would do nothing too; inside an outer batch
    // it still does nothing. Announcing comes after it, so observers of `changed` find the
    // palettes already rebuilt.
    apply();
    if (!outer) setHolding(false);
}

void Look::use(const LMPreset& p) {
    batch([&] {
        // An empty style leaves this whole group as it is. With a style the own colours are set as
        // well, so those the preset lacks are cleared instead of lingering over the new style.
        if (!p.style.isEmpty()) {
            setStyle(p.style);
            setHue(p.hue);
            setGlass(p.glass);
            setTint(p.tint);
            setOwnAccent(p.accent);
            setOwnBg(p.bg);
            setOwnInk(p.ink);
        }
        if (!p.theme.isEmpty()) setTheme(p.theme);
        if (p.text) setTextScale(*p.text);
        if (p.contrast) setContrast(*p.contrast);
        if (p.radius) setRadiusScale(*p.radius);
        if (p.density) setDensity(*p.density);
        // Three cases: no value keeps the present picture, an empty name removes it, any other
        // name sets it.
        if (p.image) setImage(p.image->isEmpty() ? std::nullopt : p.image);
        if (p.blur) setImageBlur(*p.blur);
        if (p.veil) setImageVeil(*p.veil);
        if (p.font) setFontID(*p.font);
        if (p.working) setWorking(*p.working);
    });
}

// The first five settings return to the app's own defaults, as configure() may have set them; the
// others return to the values the fields start with. Sharing, saved looks and the undo mark stay
// untouched.
void Look::reset() {
    batch([&] {
        setStyle(m_defaults.style);
        setHue(m_defaults.hue);
        setGlass(m_defaults.glass);
        setTint(m_defaults.tint);
        setTheme(m_defaults.theme);
        setTextScale(1);
        setContrast(0);
        setRadiusScale(1);
        setDensity(1);
        setOwnAccent(std::nullopt);
        setOwnBg(std::nullopt);
        setOwnInk(std::nullopt);
        setImage(std::nullopt);
        setImageBlur(0);
        setImageVeil(0.5);
        setFontID(QStringLiteral("system"));
        setWorking(QStringLiteral("dots"));
    });
}

// Call this before the change that is to be undone. There is one mark, and each call replaces it.
void Look::markUndo() {
    setUndoChoice(snapshotChoice());
}

bool Look::canUndo() const {
    return m_undoChoice && !(*m_undoChoice == snapshotChoice());
}

void Look::undo() {
    if (!m_undoChoice) return;
    // A copy, because use() holds its argument by reference while it runs and an observer may set
    // a new mark meanwhile. The mark itself stays, so canUndo() turns true again once the look
    // moves away from it.
    const LMLookChoice choice = *m_undoChoice;
    use(choice);
    publishEnvironment();
}

bool Look::isTuneDefault() const {
    return nearly(m_textScale, 1) && nearly(m_contrast, 0) && nearly(m_radiusScale, 1) &&
           nearly(m_density, 1);
}

bool Look::isPlusDefault() const {
    return !m_ownAccent && !m_ownBg && !m_ownInk && !m_image && m_fontID == QLatin1String("system") &&
           m_working == QLatin1String("dots");
}

bool Look::isDefault() const {
    return m_style == m_defaults.style && m_theme == m_defaults.theme && nearly(m_glass, m_defaults.glass) &&
           nearly(m_tint, m_defaults.tint) && isTuneDefault() && isPlusDefault();
}

// Values are compared exactly through this text, not with the tolerance of nearly(). An absent
// setting keeps its place as an empty part: without own colours and picture, five spaces stand
// between density and blur.
QString Look::choiceKey() const {
    const QStringList parts{m_style,
                            real(m_hue),
                            real(m_glass),
                            real(m_tint),
                            m_theme,
                            real(m_textScale),
                            real(m_contrast),
                            real(m_radiusScale),
                            real(m_density),
                            m_ownAccent.value_or(QString()),
                            m_ownBg.value_or(QString()),
                            m_ownInk.value_or(QString()),
                            m_image.value_or(QString()),
                            real(m_imageBlur),
                            real(m_imageVeil),
                            m_fontID,
                            m_working};
    return parts.join(QLatin1Char(' '));
}

// Settings the preset leaves open are not compared, so one that names only a font is on whenever
// that font is. Blur, veil and working do not count.
bool Look::isOn(const LMPreset& p) const {
    if (!p.style.isEmpty()) {
        if (m_style != p.style || !nearly(m_glass, p.glass) || !nearly(m_tint, p.tint)) return false;
        // For other styles a differing hue still leaves the preset on.
        if (p.style == QLatin1String("custom") && !nearly(m_hue, p.hue)) return false;
        if (m_ownAccent != p.accent || m_ownBg != p.bg || m_ownInk != p.ink) return false;
    }
    if (p.image) {
        if (p.image->isEmpty() ? m_image.has_value() : m_image != p.image) return false;
    }
    if (p.font && m_fontID != *p.font) return false;
    if (!p.theme.isEmpty() && m_theme != p.theme) return false;
    if (p.text && !nearly(*p.text, m_textScale)) return false;
    if (p.contrast && !nearly(*p.contrast, m_contrast)) return false;
    if (p.radius && !nearly(*p.radius, m_radiusScale)) return false;
    if (p.density && !nearly(*p.density, m_density)) return false;
    return true;
}

QList<LMSkinSet> Look::sets() const {
    QList<LMSkinSet> all{
        {QStringLiteral("app"), m_appName.value_or(LM::t(QStringLiteral("look.main"))), m_presets}};
    all += m_extraSets;
    all += LMTokens::skins();
    return all;
}

void Look::saveMine(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return;
    // The new look goes to the front and an earlier one of the same name is dropped: saving A over
    // B, A, C gives A, B, C.
    QList<LMMyLook> looks{{trimmed, snapshotChoice()}};
    for (const LMMyLook& earlier : LMLookMine::listForChange())
        if (earlier.name != trimmed) looks.append(earlier);
    setMine(looks);
    LMLookMine::save(looks);
}

void Look::removeMine(const QString& name) {
    QList<LMMyLook> looks = LMLookMine::listForChange();
    looks.removeIf([&](const LMMyLook& look) { return look.name == name; });
    setMine(looks);
    LMLookMine::save(looks);
}

void Look::reloadMine() {
    setMine(LMLookMine::list());
}

LMLookChoice Look::snapshotChoice() const {
    LMLookChoice c;
    c.style = m_style;
    c.hue = m_hue;
    c.glass = m_glass;
    c.tint = m_tint;
    c.theme = m_theme;
    c.text = m_textScale;
    c.contrast = m_contrast;
    c.radius = m_radiusScale;
    c.density = m_density;
    c.accent = m_ownAccent;
    c.bg = m_ownBg;
    c.ink = m_ownInk;
    c.image = m_image;
    // Default font and working ids are left out, and use() fills them in again, so equal looks
    // compare equal however they came about.
    if (m_fontID != QLatin1String("system")) c.font = m_fontID;
    if (m_working != QLatin1String("dots")) c.working = m_working;
    // Without a picture these two are dropped, so taking the snapshot back resets them to 0 and
    // 0.5.
    if (m_image) {
        c.blur = m_imageBlur;
        c.veil = m_imageVeil;
    }
    return c;
}

// A choice describes a whole look, unlike a preset: whatever it lacks goes to its default and does
// not keep the present value.
void Look::use(const LMLookChoice& c) {
    batch([&] {
        setStyle(c.style);
        setHue(c.hue);
        setGlass(c.glass);
        setTint(c.tint);
        setTheme(c.theme);
        setTextScale(c.text);
        setContrast(c.contrast);
        setRadiusScale(c.radius);
        setDensity(c.density);
        setOwnAccent(c.accent);
        setOwnBg(c.bg);
        setOwnInk(c.ink);
        setImage(c.image && !c.image->isEmpty() ? c.image : std::nullopt);
        setImageBlur(c.blur.value_or(0));
        setImageVeil(c.veil.value_or(0.5));
        setFontID(c.font.value_or(QStringLiteral("system")));
        setWorking(c.working.value_or(QStringLiteral("dots")));
    });
}

void Look::joinEnvironment() {
    pullEnvironment(true);
    const std::optional<QString> path = LMEnvironmentLook::path();
    if (!path) return;
    // Both belong to this model and go with it.
    m_watcher = Clock::shared().after(
        60s,
        [this] {
            pullEnvironment(false);
            tickDaylight();
        },
        Clock::Repeat::repeating);
    m_fileWatch = LMFolderWatch::create(*path, [this] { pullEnvironment(false); });
}

void Look::pullEnvironment(bool force) {
    if (!m_together) return;
    // The stamp is taken before the read. Should the file be replaced in between, the older stamp
    // is remembered and the next pull reads again.
    const std::optional<LMFileStamp> stamp = LMEnvironmentLook::modified();
    if (!stamp) return;
    if (!force && m_lastSeen == stamp) return;
    const std::optional<LMLookChoice> choice = LMEnvironmentLook::read();
    if (!choice) return;
    // Remembered even when the choice turns out invalid, so an unchanged bad file is not read
    // every minute. A failed read returns earlier and is tried again.
    m_lastSeen = stamp;
    if (!choice->isValid() || *choice == snapshotChoice()) return;
    use(*choice);
}

void Look::publishEnvironment() {
    if (!m_together) return;
    LMEnvironmentLook::write(snapshotChoice());
    // Noting the stamp of its own write keeps the next unforced pull from reading that write back.
    m_lastSeen = LMEnvironmentLook::modified();
}
