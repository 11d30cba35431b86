#pragma once

#include <QRectF>
#include <QSizeF>

#include <optional>

// Measures of the small status images, in logical pixels, and where their parts go. The drawing itself
// is `LMBarIconStyle::image` of the views.
namespace LMBarIconStyle {

inline constexpr double width = 21;
inline constexpr double height = 16;
inline constexpr double symbolPoint = 13;
inline constexpr QSizeF symbolMax{16, 14};
inline constexpr double dotDiameter = 5.5;
inline constexpr double dotInset = 0.5;
// A glyph is never enlarged more than this.
inline constexpr double maxScale = 1.6;
// What a dot adds to an image's width.
inline constexpr double dotRoom = 4.5;
// The dot's soft ring reaches this far beyond the dot.
inline constexpr double ringGrow = 0.8;

// Where an image's parts go, y up from the lower edge.
struct Layout {
    QSizeF size;
    QRectF glyph;
    std::optional<QRectF> dot;
    std::optional<QRectF> ring;
};
Layout layout(const QSizeF& glyph, bool dot);

// The size an image set on a status item is brought to: `height` high when it differs by more than 0.5
// and is at most 2.5 times as wide as high; text-like images keep theirs.
std::optional<QSizeF> fit(const std::optional<QSizeF>& size);

} // namespace LMBarIconStyle
