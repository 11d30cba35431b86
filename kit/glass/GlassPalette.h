#pragma once

#include "kit/glass/GlassZone.h"

#include <QColor>
#include <QPalette>

// The two colour schemes a view can be drawn in.
enum class ColorScheme { light, dark };

// sRGB from a number 0xRRGGBB (higher bits ignored) at opacity `alpha`.
QColor colorHex(quint32 rgb, qreal alpha = 1);
// The usual hue-saturation-lightness conversion; hue in degrees (wrapped into 0..360), opaque.
QColor colorHsl(qreal hue, qreal saturation, qreal lightness);
// `color` with its opacity multiplied by `opacity`.
QColor withAlpha(QColor color, qreal opacity);
// Black or white, whichever contrasts more with `fill` (its opacity left aside): at least 4.58:1.
QColor textOn(const QColor& fill);

// Every colour the glass style draws with, named by what it colours.
enum class GlassRole {
    toolbarFill,
    sidebarFill,
    cardsFill,
    windowFill,
    auroraBase,
    behindWindow,
    glowLeading,
    glowTrailing,
    glowBottom,
    veilWarm,
    veilCool,
    outline,
    contrastOutline,
    edgeHighlight,
    gloss,
    cardShadow,
    buttonGradientStart,
    buttonGradientMiddle,
    buttonGradientEnd,
    buttonBorder,
    // Black or white, whichever reads better on the look's accent.
    buttonLabel,
    buttonShadow,
    // The focus ring's dark edges and light core.
    buttonFocusRing,
    buttonFocusCore,
    // The widget palette the theme installs.
    paletteWindow,
    paletteWindowText,
    paletteBase,
    paletteAlternateBase,
    paletteText,
    paletteButton,
    paletteButtonText,
    palettePlaceholder,
    paletteToolTipBase,
    paletteToolTipText,
    paletteHighlight,
    paletteHighlightedText,
    paletteLink,
    paletteDisabledWindowText,
    paletteDisabledText,
    paletteDisabledButtonText,
};

namespace GlassPalette {

QColor accent();
QColor accent2();
QColor accent3();

struct Tokens {
    QColor panel;
    QColor card;
    QColor text;
    QColor secondary;
    QColor window;
    QColor auroraBase;
    QColor stroke;
    QColor highlight;
    QColor separator;

    bool operator==(const Tokens&) const = default;
};

const Tokens& light();
const Tokens& dark();
const Tokens& tokens(ColorScheme scheme);

// The scheme a widget palette is in: dark when its window colour is darker than its text.
ColorScheme scheme(const QPalette& palette);

// The colour of `role` in `scheme`; `lookAccent` is the accent the look model has in force.
// Roles whose opacity depends on the look (veils, the card shadow) come at their full opacity.
QColor color(GlassRole role, ColorScheme scheme, const QColor& lookAccent = accent());
// The role that fills a surface of `zone`.
GlassRole fillRole(GlassZone zone);
// The contrast of the palette's edge roles against the window, panels and cards: Mid (and Midlight on a
// dark scheme) is a control's boundary, Dark (and Light on a dark scheme) a stronger edge, Shadow the
// strongest.
inline constexpr double kEdgeContrast = 3.0;
inline constexpr double kStrongEdgeContrast = 4.5;
inline constexpr double kShadowContrast = 7.0;

// A widget palette in the glass colours of `scheme`.
QPalette widgetPalette(ColorScheme scheme);

} // namespace GlassPalette
