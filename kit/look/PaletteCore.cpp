/*
 * Colour arithmetic behind the palette: sRGB channels are decoded to linear light, turned into
 * OKLab lightness, chroma and hue, and back again. Contrast is measured on luminance, and the
 * repair search moves only the lightness, step by step, until a foreground reaches the wanted
 * ratio on its worst background. The LMRGB methods wrap these functions, passing through Triple
 * for the search and the luminance. Nothing here keeps state between calls, so results depend on
 * the arguments alone.
 */
#include "kit/look/PaletteCore.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace LMPaletteCore {

namespace {

// OKLab as Björn Ottosson first published it (2020): linear sRGB -> cone responses, and the cube
// roots of those -> L, a, b; then the inverse pair.
constexpr double kToLms[3][3] = {
    {0.4122214708, 0.5363325363, 0.0514459929},
    {0.2119034982, 0.6806995451, 0.1073969566},
    {0.0883024619, 0.2817188376, 0.6299787005},
};
constexpr double kToLab[3][3] = {
    {0.2104542553, 0.7936177850, -0.0040720468},
    {1.9779984951, -2.4285922050, 0.4505937099},
    {0.0259040371, 0.7827717662, -0.8086757660},
};
constexpr double kFromLab[3][3] = {
    {1.0, 0.3963377774, 0.2158037573},
    {1.0, -0.1055613458, -0.0638541728},
    {1.0, -0.0894841775, -1.2914855480},
};
constexpr double kFromLms[3][3] = {
    {4.0767416621, -3.3077115913, 0.2309699292},
    {-1.2684380046, 2.6097574011, -0.3413193965},
    {-0.0041960863, -0.7034186147, 1.7076147010},
};

Triple apply(const double (&m)[3][3], const Triple& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
            m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

double clamp01(double x) {
    return std::clamp(x, 0.0, 1.0);
}

// Contrast ratio as WCAG defines it, the same in either order of arguments: 1 for equal
// luminances, 1.05 / 0.05 = 21 for white against black.
double ratio(double la, double lb) {
    const double hi = std::max(la, lb);
    const double lo = std::min(la, lb);
    return (hi + 0.05) / (lo + 0.05);
}

} // namespace

double decode(double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double encode(double x) {
    x = clamp01(x);
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

// Hue is in radians from atan2. For a grey, both lab[1] and lab[2] are close to 0, so its hue is
// only rounding noise and matters only if chroma is added later.
Triple to_lch(const Triple& rgb) {
    const Triple lms = apply(kToLms, {decode(rgb[0]), decode(rgb[1]), decode(rgb[2])});
    const Triple lab = apply(kToLab, {std::cbrt(lms[0]), std::cbrt(lms[1]), std::cbrt(lms[2])});
    return {lab[0], std::hypot(lab[1], lab[2]), std::atan2(lab[2], lab[1])};
}

// Fits a colour into sRGB by lowering chroma, while lightness and hue stay as asked. Up to 24
// passes each keep 92% of the previous chroma, so the last one tries about 15% of the original;
// encode clips whatever still sticks out.
Triple from_lch(double l, double c, double h) {
    l = clamp01(l);
    const double cs = std::cos(h);
    const double sn = std::sin(h);
    Triple linear{};
    for (int pass = 0; pass < 24; ++pass) {
        const Triple cone = apply(kFromLab, {l, c * cs, c * sn});
        linear = apply(kFromLms, {cone[0] * cone[0] * cone[0], cone[1] * cone[1] * cone[1],
                                  cone[2] * cone[2] * cone[2]});
        // Shrinks the chroma for the next pass only; the check below still judges the linear
        // values computed before it.
        c *= 0.92;
        const auto inside = [](double v) { return v >= -0.0005 && v <= 1.0005; };
        if (inside(linear[0]) && inside(linear[1]) && inside(linear[2])) break;
    }
    return {encode(linear[0]), encode(linear[1]), encode(linear[2])};
}

double lum(const Triple& rgb) {
    return 0.2126 * decode(rgb[0]) + 0.7152 * decode(rgb[1]) + 0.0722 * decode(rgb[2]);
}

double worst(const Triple& fg, std::span<const Triple> bgs) {
    // With no background there is nothing to fail, so this exceeds any real ratio, which ends at
    // 21.
    if (bgs.empty()) return 99;
    const double lf = lum(fg);
    double least = std::numeric_limits<double>::infinity();
    for (const Triple& bg : bgs)
        least = std::min(least, ratio(lf, lum(bg)));
    return least;
}

// At luminance 0.179 black and white contrast equally: 1.05 / 0.229 and 0.229 / 0.05 are both
// about 4.58.
double own_dark(const Triple& rgb) {
    return lum(rgb) < 0.179 ? 1.0 : 0.0;
}

// Returns the first lightness, in steps of 0.01 from the start, whose colour meets the need on all
// backgrounds. Each candidate is measured after from_lch has fitted it, so a lowered chroma is
// counted. The 101 rounds cover the start plus the 100 steps from one end to the other.
std::pair<Triple, bool> repair_lch(const Triple& lch, std::span<const Triple> bgs, double need, bool up) {
    double l = lch[0];
    for (int i = 0; i < 101; ++i) {
        const Triple candidate = from_lch(l, lch[1], lch[2]);
        if (worst(candidate, bgs) >= need) return {candidate, true};
        if (up) {
            // The limit itself has been tested by the time this stops the search, so a failure
            // returns the colour at the end of the range.
            if (l >= 1) break;
            l = std::min(l + 0.01, 1.0);
        } else {
            if (l <= 0) break;
            l = std::max(l - 0.01, 0.0);
        }
    }
    return {from_lch(l, lch[1], lch[2]), false};
}

} // namespace LMPaletteCore

using namespace LMPaletteCore;

namespace {

// Hexadecimal digits with an optional sign into a signed 64-bit number, as a strict integer parser
// reads them; nothing when the text is not such a number or does not fit.
std::optional<std::int64_t> parseHex64(const QString& text) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    if (i == text.size()) return std::nullopt;
    std::uint64_t magnitude = 0;
    constexpr std::uint64_t limit = std::uint64_t{1} << 63; // |INT64_MIN|
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit < 0) return std::nullopt;
        // Checked before the shift, so that four more bits cannot overflow the unsigned value; the
        // test after it catches a digit that goes past 2^63.
        if (magnitude > (limit >> 4)) return std::nullopt;
        magnitude = (magnitude << 4) | static_cast<std::uint64_t>(digit);
        if (magnitude > limit) return std::nullopt;
    }
    // 2^63 fits only as a negative number.
    if (!negative && magnitude == limit) return std::nullopt;
    // Two's complement: the low bits of a negative number are those of its 64-bit pattern.
    return negative ? static_cast<std::int64_t>(~magnitude + 1) : static_cast<std::int64_t>(magnitude);
}

int toByte(double v) {
    // A NaN would pass through the clamp, and converting it to int is undefined.
    if (std::isnan(v)) return 0;
    return static_cast<int>(std::round(std::clamp(v, 0.0, 1.0) * 255));
}

} // namespace

// Only the low 24 bits count: "#8C6BFF" gives 140, 107 and 255, each divided by 255. Text that
// does not parse gives black.
LMRGB::LMRGB(const QString& hex) {
    const QString digits = hex.startsWith(QLatin1Char('#')) ? hex.mid(1) : hex;
    const auto value = static_cast<std::uint64_t>(digits.isEmpty() ? 0 : parseHex64(digits).value_or(0));
    r = static_cast<double>((value >> 16) & 0xFF) / 255;
    g = static_cast<double>((value >> 8) & 0xFF) / 255;
    b = static_cast<double>(value & 0xFF) / 255;
}

// An invalid colour becomes middle grey; alpha is dropped.
LMRGB::LMRGB(const QColor& color) {
    const QColor srgb = color.isValid() ? color.toRgb() : QColor();
    if (!srgb.isValid()) {
        r = g = b = 0.5;
        return;
    }
    r = srgb.redF();
    g = srgb.greenF();
    b = srgb.blueF();
}

QString LMRGB::hex() const {
    return QStringLiteral("#%1%2%3")
        .arg(toByte(r), 2, 16, QLatin1Char('0'))
        .arg(toByte(g), 2, 16, QLatin1Char('0'))
        .arg(toByte(b), 2, 16, QLatin1Char('0'))
        .toUpper();
}

QColor LMRGB::color() const {
    // QColor keeps 16 bits per channel; drawing clamps to the sRGB range anyway.
    const auto channel = [](double v) {
        return static_cast<float>(std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0));
    };
    return QColor::fromRgbF(channel(r), channel(g), channel(b), 1.0F);
}

double LMRGB::luminance() const {
    return lum(triple(*this));
}

double LMRGB::contrast(const LMRGB& other) const {
    return ratio(luminance(), other.luminance());
}

// Mixes the encoded channels, not linear light; t = 1 gives this colour and t = 0 the base.
LMRGB LMRGB::over(const LMRGB& base, double t) const {
    return {r * t + base.r * (1 - t), g * t + base.g * (1 - t), b * t + base.b * (1 - t)};
}

std::pair<LMRGB, bool> LMRGB::ensure(std::span<const LMRGB> on, double need, bool up) const {
    std::vector<Triple> bgs;
    bgs.reserve(on.size());
    for (const LMRGB& c : on)
        bgs.push_back(triple(c));
    const auto [result, ok] = repair_lch(to_lch(triple(*this)), bgs, need, up);
    return {rgb(result), ok};
}

// Searches downwards because nothing is lighter than white. The success flag is dropped, so an
// unreachable need quietly yields the darkest step.
LMRGB LMRGB::ensureWhite(double need) const {
    const Triple whiteBg[] = {{1, 1, 1}};
    return rgb(repair_lch(to_lch(triple(*this)), whiteBg, need, false).first);
}

LMRGB LMRGB::textOn() const {
    return contrast(white()) >= contrast(LMRGB()) ? white() : LMRGB();
}
