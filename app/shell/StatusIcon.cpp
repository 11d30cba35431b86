/*
 * Paints the tray picture in fixed pixels. The overload taking a status only looks up its colour
 * and hands on to the one that draws, and icon calls that one for each size after asking the
 * desktop for its scheme. Nothing here follows later changes, so a new dot colour or scheme needs
 * a new icon.
 */
#include "app/shell/StatusIcon.h"

#include "app/shell/Menus.h"
#include "platform/DesktopScheme.h"
#include "platform/Symbols.h"

#include <QPainter>

namespace StatusIcon {

QColor lockInk(bool darkPanel) {
    return darkPanel ? QColor(0xF2, 0xF2, 0xF2) : QColor(0x1C, 0x1C, 0x1E);
}

QImage image(Status status, int size, bool darkPanel) {
    return image(statusColour(status), size, darkPanel);
}

QImage image(const QColor& dot, int size, bool darkPanel) {
    const QColor ink = lockInk(darkPanel);
    const QColor edgeInk = darkPanel ? QColor(0, 0, 0, 150) : QColor(255, 255, 255, 150);
    QImage picture(size, size, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);

    // At size 16 the lock is 12 pixels square and starts at (0, 2), centred vertically against the
    // left side.
    const int lockSide = size * 3 / 4;
    const QPoint lockAt(0, (size - lockSide) / 2);
    const QSize lockSize(lockSide, lockSide);
    // The edge: the lock drawn dark a little to each side, then in its ink on top.
    const QImage edge = Symbols::image(QStringLiteral("lock.shield"), lockSize, edgeInk);
    // At least one pixel, since the division gives 0 below size 32; size 64 gives 2.
    const int step = qMax(1, size / 32);
    for (const QPoint offset : {QPoint(-step, 0), QPoint(step, 0), QPoint(0, -step), QPoint(0, step)})
        painter.drawImage(lockAt + offset, edge);
    painter.drawImage(lockAt, Symbols::image(QStringLiteral("lock.shield"), lockSize, ink));

    // At size 16 the radius is 2.72 and the centre (12.28, 11.68), so the dot covers part of the
    // lock and must be painted after it.
    const qreal radius = size * 0.17;
    const QPointF centre(size - radius - step, size - radius - size * 0.1);
    painter.setPen(QPen(QColor(0, 0, 0, 150), step));
    painter.setBrush(dot);
    painter.drawEllipse(centre, radius, radius);
    return picture;
}

QIcon icon(const QColor& dot) {
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64})
        icon.addPixmap(QPixmap::fromImage(image(dot, size, DesktopScheme::shared().prefersDark())));
    return icon;
}

} // namespace StatusIcon
