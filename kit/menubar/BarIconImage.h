#pragma once

#include "kit/menubar/BarIconStyle.h"

#include <QColor>
#include <QIcon>
#include <QImage>

#include <optional>

namespace LMBarIconStyle {

// A status image of the glyph, tinted at each paint in the window-text colour of the palette it is
// painted under, with the dot and its ring at the lower right. Its logical size is `layout`'s.
QIcon image(const QImage& glyph, const QSizeF& glyphSize, const std::optional<QColor>& dot);
// The image painted once under `palette`'s colours at `scale` device pixels per point.
QImage paint(const QIcon& icon, const QPalette& palette, double scale);

} // namespace LMBarIconStyle
