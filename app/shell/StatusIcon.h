#pragma once

#include "app/backup/Engine.h"

#include <QColor>
#include <QIcon>
#include <QImage>

// The status item's picture. A tray icon carries no title, so the lock and the coloured dot that
// follows it are painted into one square picture: the lock on the left, the dot low on the right.
namespace StatusIcon {

// The lock's colour: the panel's text colour, dark on a light panel and light on a dark one.
QColor lockInk(bool darkPanel);
// The picture at `size` × `size` device pixels; the lock in the ink of the panel, with a thin edge of
// the other tone, the dot in `dot`.
QImage image(const QColor& dot, int size, bool darkPanel);
// The same with the dot in the status's colour.
QImage image(Status status, int size, bool darkPanel);
// The pictures at the tray's sizes, for the desktop's colour scheme now.
QIcon icon(const QColor& dot);

} // namespace StatusIcon
