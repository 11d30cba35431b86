#pragma once

#include "app/backup/Engine.h"

#include <QColor>
#include <QIcon>
#include <QImage>

// The status item's picture. A tray icon carries no title, so the lock and the coloured dot that
// follows it are painted into one square picture: the lock on the left, the dot low on the right.
namespace StatusIcon {

// The lock's colour: light, with a dark edge, so that it reads on light and dark panels alike.
QColor lockInk();
// The picture at `size` × `size` device pixels; the lock in `ink`, the dot in the status's colour.
QImage image(Status status, int size, const QColor& ink = lockInk());
QIcon icon(Status status);

} // namespace StatusIcon
