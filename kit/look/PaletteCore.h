#pragma once

#include <QColor>
#include <QString>

#include <array>
#include <span>
#include <utility>
#include <vector>

// A gamma-encoded sRGB colour, the one colour value the kit computes with. Nothing clamps the
// components until the colour is printed, drawn or converted to OKLCH.
struct LMRGB {
    double r = 0;
    double g = 0;
    double b = 0;

    constexpr LMRGB() = default;
    constexpr LMRGB(double r_, double g_, double b_)
        : r(r_)
        , g(g_)
        , b(b_) {}
    // "#RRGGBB" or "RRGGBB"; anything that does not read as a hexadecimal number is black. Only the
    // last six digits count, and short forms are not expanded.
    explicit LMRGB(const QString& hex);
    // The colour's sRGB components (opacity dropped); middle grey when it has none.
    explicit LMRGB(const QColor& color);

    bool operator==(const LMRGB&) const = default;

    static constexpr LMRGB white() { return {1, 1, 1}; }

    // "#" and six upper-case hexadecimal digits.
    QString hex() const;
    // Opaque, in sRGB.
    QColor color() const;
    // Relative luminance as WCAG 2 defines it, 0...1.
    double luminance() const;
    // WCAG 2 contrast ratio, 1...21.
    double contrast(const LMRGB& other) const;
    // This colour laid over `base` with opacity `t` (not clamped).
    LMRGB over(const LMRGB& base, double t) const;
    // Moves the OKLCH lightness in steps of 0.01 (up: lighter) until the colour reaches `need` on every
    // background; the flag tells whether it did.
    std::pair<LMRGB, bool> ensure(std::span<const LMRGB> on, double need, bool up) const;
    // Darkens until the colour reaches `need` on white.
    LMRGB ensureWhite(double need) const;
    // Black or white, whichever contrasts more with this colour: text on it then reads at 4.58:1 at
    // the least, whatever the colour.
    LMRGB textOn() const;
};

// sRGB and OKLCH (the polar form of OKLab) arithmetic on plain triples. OKLCH triples are
// (lightness 0...1, chroma, hue in radians -pi...pi).
namespace LMPaletteCore {

using Triple = std::array<double, 3>;

Triple to_lch(const Triple& rgb);
// Inside sRGB: chroma is given up in steps of 8 % until the colour fits (at most 24 passes).
Triple from_lch(double l, double c, double h);
double lum(const Triple& rgb);
// Smallest contrast ratio of `fg` on any of `bgs`; 99 when there are none.
double worst(const Triple& fg, std::span<const Triple> bgs);
// 1 when the colour is dark (luminance below 0.179), else 0.
double own_dark(const Triple& rgb);

// The lightness repair behind LMRGB::ensure, from an OKLCH start: at most 101 tries.
std::pair<Triple, bool> repair_lch(const Triple& lch, std::span<const Triple> bgs, double need, bool up);

// The sRGB transfer function (IEC 61966-2-1).
double decode(double c);
// Clamps to 0...1 first.
double encode(double x);

inline Triple triple(const LMRGB& c) {
    return {c.r, c.g, c.b};
}
inline LMRGB rgb(const Triple& t) {
    return {t[0], t[1], t[2]};
}

} // namespace LMPaletteCore
