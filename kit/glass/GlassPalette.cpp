#include "kit/glass/GlassPalette.h"

#include "kit/look/PaletteCore.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

QColor colorHex(quint32 rgb, qreal alpha) {
    const auto channel = [rgb](int shift) { return static_cast<float>((rgb >> shift) & 0xFF) / 255.0f; };
    return QColor::fromRgbF(channel(16), channel(8), channel(0), static_cast<float>(alpha));
}

QColor colorHsl(qreal hue, qreal saturation, qreal lightness) {
    // A hue that is not a finite number would make the sector below undefined; it counts as red.
    if (!std::isfinite(hue)) hue = 0;
    const qreal h = std::fmod(std::fmod(hue, 360.0) + 360.0, 360.0) / 60.0;
    const qreal c = saturation * (1 - std::abs(2 * lightness - 1));
    const qreal x = c * (1 - std::abs((h - 2 * std::trunc(h / 2)) - 1));
    qreal r = 0, g = 0, b = 0;
    switch (static_cast<int>(h)) {
    case 0:
        r = c, g = x;
        break;
    case 1:
        r = x, g = c;
        break;
    case 2:
        g = c, b = x;
        break;
    case 3:
        g = x, b = c;
        break;
    case 4:
        r = x, b = c;
        break;
    default:
        r = c, b = x;
        break;
    }
    const qreal m = lightness - c / 2;
    return QColor::fromRgbF(static_cast<float>(r + m), static_cast<float>(g + m), static_cast<float>(b + m),
                            1.0f);
}

QColor textOn(const QColor& fill) {
    return LMRGB(fill).textOn().color();
}

QColor withAlpha(QColor color, qreal opacity) {
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

namespace GlassPalette {

QColor accent() {
    return colorHex(0x3D7BFF);
}
QColor accent2() {
    return colorHex(0x1FD1A8);
}
QColor accent3() {
    return colorHex(0x3DB0FF);
}

const Tokens& light() {
    static const Tokens tokens{
        colorHex(0xECECF1),
        colorHex(0xFFFFFF),
        colorHex(0x1D1D1F),
        colorHex(0x6E6E73),
        colorHex(0xF5F5F7),
        colorHex(0xEEF0F6),
        colorHex(0x3C3C43, 26.0 / 255),
        colorHex(0xFFFFFF, 89.0 / 255),
        colorHex(0x3C3C43, 41.0 / 255),
    };
    return tokens;
}

const Tokens& dark() {
    static const Tokens tokens{
        colorHex(0x0B1020),
        colorHex(0x161F36),
        colorHex(0xF2F4FA),
        colorHex(0x98A2BD),
        colorHex(0x0F1628),
        colorHex(0x070B16),
        colorHex(0xFFFFFF, 31.0 / 255),
        colorHex(0xFFFFFF, 38.0 / 255),
        colorHex(0xFFFFFF, 31.0 / 255),
    };
    return tokens;
}

const Tokens& tokens(ColorScheme scheme) {
    return scheme == ColorScheme::dark ? dark() : light();
}

ColorScheme scheme(const QPalette& palette) {
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF()
               ? ColorScheme::dark
               : ColorScheme::light;
}

namespace {

enum class Source {
    token,  // a token of the scheme's set
    accent, // the module's fixed accents
    accent2,
    accent3,
    lookAccent, // the accent the look model has in force
    fixed,      // one colour in both schemes
    contrast,   // black in the light scheme, white in the dark one
    // Black or white, whichever reads better on the fixed accent or on the look's.
    onAccent,
    onLookAccent,
};

struct RoleRow {
    GlassRole role;
    Source source;
    QColor Tokens::*token = nullptr;
    quint32 rgb = 0;
    qreal alpha = 1;
    std::optional<GlassZone> zone{};
    std::optional<QPalette::ColorRole> paletteRole{};
    QPalette::ColorGroup paletteGroup = QPalette::All;
};

// Where every colour of the style comes from. Zones other than cards take the panel fill on purpose,
// the window zone included. `behindWindow` stands in for the desktop's behind-window blur, which Linux
// compositors do not offer to applications: the window colour lies under the aurora instead.
const RoleRow kRoles[] = {
    {GlassRole::toolbarFill, Source::token, &Tokens::panel, 0, 1, GlassZone::toolbar},
    {GlassRole::sidebarFill, Source::token, &Tokens::panel, 0, 1, GlassZone::sidebar},
    {GlassRole::cardsFill, Source::token, &Tokens::card, 0, 1, GlassZone::cards},
    {GlassRole::windowFill, Source::token, &Tokens::panel, 0, 1, GlassZone::window},
    {GlassRole::auroraBase, Source::token, &Tokens::auroraBase},
    {GlassRole::behindWindow, Source::token, &Tokens::window},
    {GlassRole::glowLeading, Source::lookAccent},
    {GlassRole::glowTrailing, Source::accent2},
    {GlassRole::glowBottom, Source::accent3},
    {GlassRole::veilWarm, Source::fixed, nullptr, 0xFFB060},
    {GlassRole::veilCool, Source::fixed, nullptr, 0x6FA0FF},
    {GlassRole::outline, Source::token, &Tokens::stroke},
    {GlassRole::contrastOutline, Source::contrast, nullptr, 0, 0.4},
    {GlassRole::edgeHighlight, Source::token, &Tokens::highlight},
    {GlassRole::gloss, Source::token, &Tokens::highlight},
    {GlassRole::cardShadow, Source::fixed, nullptr, 0x0A1432},
    {GlassRole::buttonGradientStart, Source::accent2},
    {GlassRole::buttonGradientMiddle, Source::accent3},
    {GlassRole::buttonGradientEnd, Source::lookAccent},
    {GlassRole::buttonBorder, Source::fixed, nullptr, 0xFFFFFF, 0.22},
    {GlassRole::buttonLabel, Source::onLookAccent},
    {GlassRole::buttonShadow, Source::lookAccent},
    {GlassRole::buttonFocusRing, Source::fixed, nullptr, 0x0A1432},
    {GlassRole::buttonFocusCore, Source::fixed, nullptr, 0xFFFFFF},
    {GlassRole::paletteWindow, Source::token, &Tokens::window, 0, 1, {}, QPalette::Window},
    {GlassRole::paletteWindowText, Source::token, &Tokens::text, 0, 1, {}, QPalette::WindowText},
    {GlassRole::paletteBase, Source::token, &Tokens::card, 0, 1, {}, QPalette::Base},
    {GlassRole::paletteAlternateBase, Source::token, &Tokens::panel, 0, 1, {}, QPalette::AlternateBase},
    {GlassRole::paletteText, Source::token, &Tokens::text, 0, 1, {}, QPalette::Text},
    {GlassRole::paletteButton, Source::token, &Tokens::panel, 0, 1, {}, QPalette::Button},
    {GlassRole::paletteButtonText, Source::token, &Tokens::text, 0, 1, {}, QPalette::ButtonText},
    {GlassRole::palettePlaceholder, Source::token, &Tokens::secondary, 0, 1, {}, QPalette::PlaceholderText},
    {GlassRole::paletteToolTipBase, Source::token, &Tokens::card, 0, 1, {}, QPalette::ToolTipBase},
    {GlassRole::paletteToolTipText, Source::token, &Tokens::text, 0, 1, {}, QPalette::ToolTipText},
    {GlassRole::paletteHighlight, Source::accent, nullptr, 0, 1, {}, QPalette::Highlight},
    {GlassRole::paletteHighlightedText, Source::onAccent, nullptr, 0, 1, {}, QPalette::HighlightedText},
    {GlassRole::paletteLink, Source::accent, nullptr, 0, 1, {}, QPalette::Link},
    {GlassRole::paletteDisabledWindowText,
     Source::token,
     &Tokens::secondary,
     0,
     1,
     {},
     QPalette::WindowText,
     QPalette::Disabled},
    {GlassRole::paletteDisabledText,
     Source::token,
     &Tokens::secondary,
     0,
     1,
     {},
     QPalette::Text,
     QPalette::Disabled},
    {GlassRole::paletteDisabledButtonText,
     Source::token,
     &Tokens::secondary,
     0,
     1,
     {},
     QPalette::ButtonText,
     QPalette::Disabled},
};

QColor resolve(const RoleRow& row, ColorScheme scheme, const QColor& lookAccent) {
    switch (row.source) {
    case Source::token:
        return tokens(scheme).*row.token;
    case Source::accent:
        return accent();
    case Source::accent2:
        return accent2();
    case Source::accent3:
        return accent3();
    case Source::lookAccent:
        return lookAccent;
    case Source::fixed:
        return colorHex(row.rgb, row.alpha);
    case Source::contrast:
        return colorHex(scheme == ColorScheme::dark ? 0xFFFFFF : 0x000000, row.alpha);
    case Source::onAccent:
        return textOn(accent());
    case Source::onLookAccent:
        return textOn(lookAccent);
    }
    return {};
}

} // namespace

QColor color(GlassRole role, ColorScheme scheme, const QColor& lookAccent) {
    for (const RoleRow& row : kRoles)
        if (row.role == role) return resolve(row, scheme, lookAccent);
    return {};
}

GlassRole fillRole(GlassZone zone) {
    for (const RoleRow& row : kRoles)
        if (row.zone == zone) return row.role;
    return GlassRole::cardsFill;
}

namespace {

// `token`'s colour laid over the window at the least opacity, from the token's own up, that stands
// `need` against every surface a control sits on or is filled with: the window, panels and cards.
QColor edge(const Tokens& t, const QColor& token, double need) {
    const LMRGB window(t.window);
    const LMRGB surfaces[] = {window, LMRGB(t.panel), LMRGB(t.card)};
    const LMRGB colour(token);
    LMRGB e = window;
    for (int alpha = token.alpha(); alpha <= 255; ++alpha) {
        e = colour.over(window, alpha / 255.0);
        if (std::all_of(std::begin(surfaces), std::end(surfaces),
                        [&](const LMRGB& s) { return e.contrast(s) >= need; }))
            break;
    }
    return e.color();
}

} // namespace

QPalette widgetPalette(ColorScheme scheme) {
    const Tokens& t = tokens(scheme);
    QPalette palette(t.panel, t.window);
    for (const RoleRow& row : kRoles) {
        if (!row.paletteRole) continue;
        // Rows for every group come first in the table, so a group's own row wins.
        palette.setColor(row.paletteGroup, *row.paletteRole, resolve(row, scheme, accent()));
    }
    // Qt derives the bevel shades from the button colour, which leaves a dark scheme's edges as dark as
    // the window behind them. Edges stand apart from every surface instead: darker on a light scheme,
    // lighter on a dark one, where the lit side of a bevel is an edge as well.
    palette.setColor(QPalette::Mid, edge(t, t.stroke, kEdgeContrast));
    palette.setColor(QPalette::Dark, edge(t, t.stroke, kStrongEdgeContrast));
    palette.setColor(QPalette::Shadow, edge(t, t.stroke, kShadowContrast));
    if (scheme == ColorScheme::dark) {
        palette.setColor(QPalette::Midlight, edge(t, t.separator, kEdgeContrast));
        palette.setColor(QPalette::Light, edge(t, t.separator, kStrongEdgeContrast));
    } else {
        palette.setColor(QPalette::Light, t.card);
        palette.setColor(QPalette::Midlight, LMRGB(t.card).over(LMRGB(t.panel), 0.5).color());
    }
    return palette;
}

} // namespace GlassPalette
