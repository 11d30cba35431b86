#pragma once

#include "kit/look/Palette.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// A colour style: two accents by id.
struct LMStyle {
    QString id;
    QString name;
    QColor a, b; // sRGB, opaque, components to four decimal places
    QString hexA, hexB;
};

// A ready-made look. The optional members are absent unless the look sets them; an empty text is a
// value, not an absent member.
struct LMPreset {
    QString name;
    QString style; // a style id, or "custom"
    double hue = 0;
    double glass = 0;
    double tint = 0;
    QString theme; // "system", "light", "dark" or "auto"
    std::optional<double> text{}, contrast{}, radius{}, density{};
    std::optional<QString> accent{}, bg{}, ink{}; // hex texts
    std::optional<QString> image{};               // a background id, or empty
    std::optional<QString> font{}, working{};
    std::optional<double> blur{}, veil{};

    bool operator==(const LMPreset&) const = default;
};

struct LMSkinSet {
    QString id;
    QString name;
    QList<LMPreset> presets;
    bool operator==(const LMSkinSet&) const = default;
};

struct LMLookDefaults {
    QString style;
    double hue = 0;
    double glass = 0;
    double tint = 0;
    QString theme;

    bool operator==(const LMLookDefaults&) const = default;
};

// The default look and own presets of one of the suite's applications.
struct LMAppTokens {
    QString name;
    LMLookDefaults defaults;
    QList<LMPreset> presets;
};

// The kit's design constants. Geometry and font sizes are points. Tables are built once, on first use
// from any thread, and never change.
namespace LMTokens {

inline constexpr int version = 2;

namespace radius {
inline constexpr double card = 14, panel = 18, button = 10, chip = 8, tile = 9;
}
namespace spacing {
inline constexpr double xs = 4, s = 8, m = 12, l = 16, xl = 24;
}
namespace font {
inline constexpr double title = 20, headline = 15, body = 13, caption = 11, mono = 12;
}
namespace glass {
// The largest glass amount; the palette maker divides by it too.
inline constexpr double max = 0.9, tintMax = 0.5, blur = 24;
} // namespace glass
namespace tune {
inline constexpr double text = 1.0, textMin = 0.85, textMax = 1.4;
inline constexpr double contrast = 0;
inline constexpr double radius = 1.0, radiusMax = 1.8;
inline constexpr double density = 1.0, densityMin = 0.75, densityMax = 1.3;
} // namespace tune
// The "custom" style: its first accent has this saturation and brightness at the chosen hue, the
// second sits hueShift further round the circle.
namespace custom {
inline constexpr double saturation = 0.62, brightness = 0.96;
inline constexpr double hueShift = 0.11;
inline constexpr double saturation2 = 0.55, brightness2 = 0.93;
} // namespace custom

// The "auto" theme is light from this hour up to, not including, the second.
inline constexpr int autoLightFrom = 7, autoLightTo = 20;

inline constexpr LMPaletteRules palette{
    .text = 4.5,
    .textMax = 7.0,
    .ink = 7.0,
    .inkMax = 12.0,
    .control = 3.0,
    .onFill = 4.6,
    .margin = 0.15,
    .soft = 1.0,
    .panel = 0.62,
    .flatBase = 0.35,
    .light = {.bg = 0.972,
              .surface = 0.995,
              .raised = 0.925,
              .text = 0.22,
              .dim = 0.42,
              .faint = 0.5,
              .floor = 0.5,
              .chroma = 0.008,
              .lo = "#898786",
              .hi = "#F3F0EF"},
    .dark = {.bg = 0.19,
             .surface = 0.24,
             .raised = 0.29,
             .text = 0.97,
             .dim = 0.8,
             .faint = 0.72,
             .floor = 0.5,
             .chroma = 0.014,
             .lo = "#221E1C",
             .hi = "#B5B4B2"},
};

namespace statusBase {
inline constexpr const char* good = "#34C759";
inline constexpr const char* warn = "#FFCC00";
inline constexpr const char* bad = "#FF3B30";
inline constexpr const char* idle = "#8E8E93";
inline constexpr const char* info = "#0A84FF";
inline constexpr const char* busy = "#AF52DE";
} // namespace statusBase

// The palette's repaired status colours of the appearance they are drawn in.
namespace status {
const LMLiveColor& good();
const LMLiveColor& warn();
const LMLiveColor& bad();
const LMLiveColor& idle();
const LMLiveColor& info();
const LMLiveColor& busy();
} // namespace status

struct Named {
    QString id;
    QString name;
};

struct FontChoice {
    QString id;
    QString name;
    QString design; // "default", "rounded", "serif" or "monospaced"
};

const LMLookDefaults& defaults();
const QList<FontChoice>& fonts();
const QList<Named>& working();
const QList<Named>& backgrounds();
// A style id is looked up in styles, then extra.
const QList<LMStyle>& styles();
const QList<LMStyle>& extra();
const QList<LMPreset>& presets();
const QList<LMSkinSet>& skins();
// Short application id -> its look tokens.
const QMap<QString, LMAppTokens>& apps();

} // namespace LMTokens
