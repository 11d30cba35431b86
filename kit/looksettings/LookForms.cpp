/*
 * Works out what the look settings views show and when a change may be published, without touching
 * a window. Label and mapping functions turn stored amounts and colours into text or choices,
 * while presetTile and currentSet read the live Look to draw and pick presets. LMCurrentEvent
 * remembers which input event is being delivered, and publishes() judges that value to tell a
 * person's change from one made by the program. LMCurrentEvent::install() must have run, with the
 * application object in place, before real input is recorded.
 */
#include "kit/looksettings/LookForms.h"

#include "kit/basics/Strings.h"
#include "kit/look/PaletteCore.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMouseEvent>

#include <cmath>

using namespace LMPaletteCore;

namespace LMLookForm {

namespace {

// Converting NaN or infinity to int is undefined in C++, hence the early 0. Unlike percent(), this
// drops the fraction: 0.125 × 100 = 12.5 gives 12 here and 13 there.
int cut(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<int>(std::trunc(value));
}

QString labelled(const char* key, int number, bool unit) {
    return LM::t(QLatin1String(key)) + QLatin1Char(' ') + QString::number(number) +
           (unit ? QStringLiteral(" %") : QString());
}

// An own accent's second colour: its OKLCH hue turned by 0.7 radians.
LMRGB turned(const LMRGB& c) {
    // Lightness and chroma go in unchanged, but from_lch may lower the chroma until the turned hue
    // fits inside sRGB.
    const Triple lch = to_lch(triple(c));
    return rgb(from_lch(lch[0], lch[1], lch[2] + 0.7));
}

} // namespace

int percent(double value) {
    if (!std::isfinite(value)) return 0;
    return static_cast<int>(std::round(value * 100));
}

QString percentLabel(const QString& key, double value) {
    return LM::t(key) + QLatin1Char(' ') + QString::number(percent(value)) + QStringLiteral(" %");
}

QString glassLabel(double glass) {
    return labelled("look.glass", cut(glass * 100), true);
}

// The factor is 200 because tint ends at LMTokens::glass::tintMax = 0.5, which then reads as 100
// %; a tint of 0.25 reads 50 %.
QString tintLabel(double tint) {
    return labelled("look.tint", cut(tint * 200), true);
}

QString blurLabel(double blur) {
    return labelled("look.image.blur", cut(blur), false);
}

QString veilLabel(double veil) {
    return labelled("look.image.veil", cut(veil * 100), true);
}

// Presets may hold values between the segments: 0.75 shows as 0.8, 1.1 as 1.0 and 1.15 as 1.25.
double densityChoice(double density) {
    if (density < 0.9) return 0.8;
    if (density > 1.12) return 1.25;
    return 1.0;
}

QString colourText(const QColor& colour) {
    const QColor c = colour.toRgb();
    return LMRGB(c.redF(), c.greenF(), c.blueF()).hex();
}

// Parsing and printing again brings both texts to one form, so "ff0000" equals "#FF0000". Text
// that is not hexadecimal reads as black and so equals "#000000".
bool sameColour(const QString& a, const QString& b) {
    return LMRGB(a).hex() == LMRGB(b).hex();
}

// An own text colour decides alone when present; the background is compared only without one.
bool shifted(const LMPalette& p, const std::optional<QString>& ownInk, const std::optional<QString>& ownBg) {
    if (ownInk) return !sameColour(*ownInk, p.text.hex());
    if (ownBg) return !sameColour(*ownBg, p.bg.hex());
    return false;
}

QString contrastLine(const LMPalette& p, const std::optional<QString>& ownInk,
                     const std::optional<QString>& ownBg) {
    QString line = LM::t(QStringLiteral("look.own.ratio")) + QLatin1Char(' ') +
                   QString::number(p.worst(p.text), 'f', 1) + QStringLiteral(":1");
    if (shifted(p, ownInk, ownBg)) line += QStringLiteral(" · ") + LM::t(QStringLiteral("look.own.fixed"));
    return line;
}

// A veil of 0.99 or more drops to 0.5 when a picture is chosen; 0.98 is left alone, as is any veil
// when no picture is named.
std::optional<double> veilAfterChoosing(const std::optional<QString>& name, double veil) {
    if (name && veil >= 0.99) return 0.5;
    return std::nullopt;
}

bool generateEnabled(bool busy, const QString& prompt) {
    return !busy && !prompt.isEmpty();
}

bool showsMineRow(bool hasSavedLooks, const QString& tab) {
    return hasSavedLooks || tab == QLatin1String("themes");
}

// MouseMove can count because LMCurrentEvent records only moves with the left button held. Without
// a current event, as in a timer's change, nothing is published.
bool publishes(bool firstValue, bool snapshot, std::optional<QEvent::Type> current) {
    if (firstValue || snapshot || !current) return false;
    switch (*current) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
        return true;
    default:
        return false;
    }
}

QStringList styleIds() {
    QStringList ids;
    for (const LMStyle& s : LMTokens::styles())
        ids.append(s.id);
    for (const LMStyle& s : LMTokens::extra())
        ids.append(s.id);
    ids.append(QStringLiteral("custom"));
    return ids;
}

QString styleName(const QString& id) {
    if (id == QLatin1String("custom")) return LM::t(QStringLiteral("look.own"));
    for (const QList<LMStyle>* table : {&LMTokens::styles(), &LMTokens::extra()})
        for (const LMStyle& s : *table)
            if (s.id == id) return s.name;
    return id;
}

QList<QColor> hueColours() {
    QList<QColor> colours;
    // The seventh stop returns to hue 0, so the band ends on the red it starts with; the steps
    // between are a sixth of the circle.
    for (int i = 0; i <= 6; ++i)
        colours.append(QColor::fromHsvF(i == 6 ? 0 : i / 6.0, 0.6, 0.95));
    return colours;
}

// An unknown setID falls through to the first set holding a preset that is on, then to the first
// set of all. look.sets() must not be empty, since first() needs an element.
LMSkinSet currentSet(const Look& look, const std::optional<QString>& setID) {
    const QList<LMSkinSet> sets = look.sets();
    if (setID)
        for (const LMSkinSet& s : sets)
            if (s.id == *setID) return s;
    for (const LMSkinSet& s : sets)
        for (const LMPreset& p : s.presets)
            if (look.isOn(p)) return s;
    return sets.first();
}

// For example 0.8 gives 34, 0.9 gives 36, and 1.25 is capped at 1.2 and gives 48.
double tileHeight(const std::optional<double>& density) {
    if (!density) return 40;
    if (*density <= 0.85) return 34;
    return std::min(*density, 1.2) * 40;
}

PresetTile presetTile(const Look& look, const LMPreset& p, bool schemeDark) {
    PresetTile tile;
    // An empty style shows the current look's accents, even if the preset has an accent of its
    // own.
    const bool styled = !p.style.isEmpty();
    if (styled && p.accent) {
        const LMRGB a(*p.accent);
        tile.first = a.color();
        tile.second = turned(a).color();
    } else if (styled) {
        std::tie(tile.first, tile.second) = Look::pair(p.style, p.hue);
    } else {
        std::tie(tile.first, tile.second) = look.pair();
    }
    tile.selected = look.isOn(p);
    // Settled before the palette is built, because tile.dark is one of its inputs.
    const QString theme = p.theme.isEmpty() ? look.theme() : p.theme;
    tile.dark = theme == QLatin1String("dark") ||
                ((theme == QLatin1String("system") || theme == QLatin1String("auto")) && schemeDark);
    tile.picture = p.image && !p.image->isEmpty();
    tile.palette =
        Look::palette(p, tile.dark, look.style(), look.hue(), look.glass(), look.tint(), look.contrast());
    tile.text = tile.palette.text.color();
    tile.radius = p.radius.value_or(look.radiusScale()) * 9;
    tile.height = tileHeight(p.density);
    tile.bold = tile.selected || (p.contrast && *p.contrast > 0.5);
    tile.fontSize = p.text.value_or(1) * 12;
    // Contrast 1 gives 0.5 and 0.3 gives 0.22; absent contrast gives the same 0.1 as zero.
    tile.borderOpacity = p.contrast ? *p.contrast * 0.4 + 0.1 : 0.1;
    return tile;
}

bool usable(const LMMyLook& saved) {
    return saved.choice.isValid();
}

} // namespace LMLookForm

// The application object owns the filter and deletes it, so the reference holds only while the
// application lives.
LMCurrentEvent& LMCurrentEvent::instance() {
    static LMCurrentEvent* const filter = [] {
        auto* made = new LMCurrentEvent;
        made->setParent(QCoreApplication::instance());
        return made;
    }();
    return *filter;
}

// The static's initialiser runs once, so later calls do nothing and the filter is never installed
// twice.
void LMCurrentEvent::install() {
    static const bool done = [] {
        LMCurrentEvent& filter = instance();
        QCoreApplication::instance()->installEventFilter(&filter);
        // Without a dispatcher, only the event cases in eventFilter clear the record. Passing the
        // filter as context drops the connections when it is destroyed.
        if (QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance()) {
            const auto forget = [&filter] { filter.m_current.reset(); };
            QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, &filter, forget);
            QObject::connect(d, &QAbstractEventDispatcher::awake, &filter, forget);
        }
        return true;
    }();
    (void)done;
}

std::optional<QEvent::Type> LMCurrentEvent::current() {
    return instance().m_current;
}

// Stands in as a mouse release, which publishes() accepts. The earlier value returns on
// destruction, so these objects can nest; the change must happen while one is alive.
LMCurrentEvent::Acting::Acting()
    : m_before(instance().m_current) {
    instance().m_current = QEvent::MouseButtonRelease;
}

LMCurrentEvent::Acting::~Acting() {
    instance().m_current = m_before;
}

// Runs before the target receives the event, so handlers already see it in current(). Other types,
// such as a paint sent while a press is handled, leave the record alone.
bool LMCurrentEvent::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
        m_current = event->type();
        break;
    case QEvent::MouseMove:
        // For a move, button() is empty and buttons() holds what is pressed; plain hovering
        // records nothing.
        if (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton) m_current = event->type();
        break;
    // Only the event loop delivers these: whatever input was being handled has ended.
    case QEvent::Timer:
    case QEvent::SockAct:
    case QEvent::MetaCall:
        m_current.reset();
        break;
    default:
        break;
    }
    // The base class returns false, so the event still reaches its target.
    return QObject::eventFilter(watched, event);
}
