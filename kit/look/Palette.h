#pragma once

#include "kit/look/PaletteCore.h"

#include <QColor>
#include <QList>
#include <QPalette>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

// The contrast rules the palette maker reads; the one instance is LMTokens::palette.
struct LMPaletteRules {
    struct Tone {
        double bg, surface, raised, text, dim, faint; // OKLab lightness of those roles
        double floor;                                 // lowest opacity of a glass surface
        double chroma;                                // chroma of the neutral roles
        const char* lo;                               // darkest backdrop behind translucent surfaces
        const char* hi;                               // lightest one
    };
    double text, textMax, ink, inkMax, control, onFill, margin, soft, panel, flatBase;
    Tone light, dark;
};

// The colour roles of one look, each text role readable on every backdrop the look can put behind it.
struct LMPalette {
    LMRGB bg, surface, raised;
    LMRGB text, dim, faint;
    LMRGB accent, accent2;
    LMRGB fillA, fillB; // under white text
    LMRGB line;
    LMRGB good, warn, bad, idle, info, busy;
    double scrim = 1;  // surface opacity over the backdrop that the checks assumed
    double tintOn = 0; // accent tint of the surfaces that the checks assumed
    QList<LMRGB> samples;

    bool operator==(const LMPalette&) const = default;

    struct Options {
        LMRGB a, b;
        bool dark = false;
        double glass = 0; // 0.9 and above is full glass
        double tint = 0;
        double contrast = 0;
        bool flat = false;
        std::optional<LMRGB> ownBg = std::nullopt;
        std::optional<LMRGB> ownText = std::nullopt;
        bool image = false;
    };
    // Pure; may run on any thread.
    static LMPalette make(const Options& options);

    // Smallest contrast of `c` on the samples; 21 when there are none.
    double worst(const LMRGB& c) const;
};

// The current light and dark palettes. The look model makes palettes outside the lock and stores them
// here; readers copy one under the lock and compute outside it.
class LMPaletteBox {
public:
    static LMPaletteBox& shared();

    LMPalette l() const;
    LMPalette d() const;
    LMPalette palette(bool dark) const;
    void setL(const LMPalette& palette);
    void setD(const LMPalette& palette);
    void set(const LMPalette& light, const LMPalette& dark);

    // The palettes the box starts with: violet and cyan accents, no glass, tint or contrast boost.
    static LMPalette defaultPalette(bool dark);

private:
    LMPaletteBox();
    mutable std::mutex m_lock;
    LMPalette m_l;
    LMPalette m_d;
};

// Picks a role from a palette; may be called on any thread.
using LMPick = std::function<LMRGB(const LMPalette&)>;

// A colour that resolves its role afresh from the box for each appearance it is drawn in, so it
// follows the system appearance and every palette the look model stores.
class LMLiveColor {
public:
    explicit LMLiveColor(LMPick pick);
    QColor resolve(bool dark) const;
    // For the application's current appearance.
    QColor resolve() const;

private:
    LMPick m_pick;
};

// Whether the application draws in a dark appearance (light when it cannot tell).
bool lmAppearanceIsDark();

// The kit's colour helpers.
namespace LMColor {

LMLiveColor lmLive(LMPick pick);
const LMLiveColor& lmDim();
const LMLiveColor& lmFaint();
// The role that the kit's table links to `use` (such as "look.accent").
LMLiveColor lmLinked(std::string_view use);
// A status role by its exact name ("good", "warn", "bad", "idle", "info", "busy"), else the fallback.
LMLiveColor lmTone(const QString& name, const QString& base);
// Text in the base colour's hue on a wash of that colour (opacity `soft`) over the palette's samples.
LMLiveColor lmReadable(const LMRGB& base, double soft);

} // namespace LMColor

// The toolkit's levels of text emphasis.
enum class LMHierarchy : std::uint32_t {
    primary = 0,
    secondary = 1,
    tertiary = 2,
    quaternary = 3,
    quinary = 4
};

// What an ink resolves against.
struct LMInkEnvironment {
    bool dark = false;
    bool increasedProminence = false; // drawn on a prominent (accent-filled) background
};

// Secondary and tertiary text in the palette's dim and faint roles; the other levels keep the
// toolkit's own colours.
class LMInk {
public:
    explicit LMInk(LMHierarchy style)
        : m_style(style) {}
    LMHierarchy style() const { return m_style; }
    std::uint32_t level() const { return static_cast<std::uint32_t>(m_style); }
    // The ink's colour, or nothing where the toolkit's own colour for the level applies.
    std::optional<QColor> resolve(const LMInkEnvironment& environment) const;
    // The colour to draw text of this level with, the toolkit's own taken from `palette`.
    QColor foreground(const LMInkEnvironment& environment, const QPalette& palette) const;

private:
    LMHierarchy m_style;
};
