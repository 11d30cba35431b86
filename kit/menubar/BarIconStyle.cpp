/*
 * Works out by plain arithmetic, without state, where glyph and dot go in a status image and what
 * size a given image is brought to.
 */
#include "kit/menubar/BarIconStyle.h"

#include <algorithm>
#include <cmath>

namespace LMBarIconStyle {

Layout layout(const QSizeF& glyph, bool dot) {
    const double w = glyph.width();
    const double h = glyph.height();
    // The floor of 1.0 prevents a division by zero. A 20 by 20 glyph gets min(0.8, 0.7, 1.6) = 0.7
    // and is drawn 14 by 14; the width below is then 16, or 21 with a dot.
    const double scale =
        std::min({symbolMax.width() / std::max(1.0, w), symbolMax.height() / std::max(1.0, h), maxScale});
    const QSizeF drawn(w * scale, h * scale);
    Layout out;
    out.size = QSizeF(std::ceil(drawn.width() + 2 + (dot ? dotRoom : 0)), height);
    out.glyph = QRectF(QPointF(1, (height - drawn.height()) / 2), drawn);
    if (dot) {
        const QRectF box(out.size.width() - dotDiameter - dotInset, 1, dotDiameter, dotDiameter);
        out.dot = box;
        out.ring = box.adjusted(-ringGrow, -ringGrow, ringGrow, ringGrow);
    }
    return out;
}

std::optional<QSizeF> fit(const std::optional<QSizeF>& size) {
    if (!size) return std::nullopt;
    const double w = size->width();
    const double h = size->height();
    // 32 by 32 becomes 16 by 16, while 60 by 20 stays, as 60 is over 2.5 * 20.
    if (h <= 0 || std::abs(h - height) <= 0.5 || w > 2.5 * h) return size;
    return QSizeF(std::round(w * height / h), height);
}

} // namespace LMBarIconStyle
