#pragma once

#include <QPainterPath>
#include <QRectF>

// The outline of a glass surface: a rectangle with continuous corners (the curvature eases into the
// straight edges instead of jumping as a circular arc does), or a capsule.
struct GlassShape {
    enum class Kind { roundedRect, capsule };

    Kind kind = Kind::roundedRect;
    qreal radius = 0;

    static GlassShape roundedRect(qreal radius) { return {Kind::roundedRect, radius}; }
    static GlassShape capsule() { return {Kind::capsule, 0}; }

    // The outline in `rect`, moved inward by `inset` on every side (for a border drawn inside the edge).
    QPainterPath path(const QRectF& rect, qreal inset = 0) const;

    bool operator==(const GlassShape&) const = default;
};
