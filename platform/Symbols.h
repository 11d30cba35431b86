#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSize>
#include <QString>

// The application's symbol set: a name ("lock.shield", "folder.fill") maps to a bundled SVG
// platform/symbols/<name>.svg, drawn in one colour.
namespace Symbols {
// True when the name has a bundled picture.
bool has(const QString& name);
// The resource path of the picture, empty for an unknown name.
QString path(const QString& name);
// The picture drawn at `size` (device pixels) in `colour`; a null image for an unknown name.
QImage image(const QString& name, QSize size, const QColor& colour);
// An icon in `colour` that scales to any size.
QIcon icon(const QString& name, const QColor& colour);
} // namespace Symbols
