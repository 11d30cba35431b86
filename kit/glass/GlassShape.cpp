#include "kit/glass/GlassShape.h"

#include <QtMath>

#include <algorithm>
#include <cmath>

namespace {

// How far the easing reaches along each edge, as a share of the radius.
constexpr qreal kSmoothing = 0.6;

struct Corner {
    qreal p = 0; // distance from the corner where the curve leaves the straight edge
    qreal a = 0, b = 0, c = 0, d = 0;
    qreal chord = 0; // the circular middle piece spans this much along each edge
    qreal radius = 0;
    qreal arc = 0;  // angle of the circular middle piece, radians
    qreal tilt = 0; // angle between the edge and the curve where the circular piece starts, radians
};

Corner corner(qreal radius, qreal budget) {
    Corner k;
    const qreal r = std::clamp(radius, 0.0, budget);
    if (r <= 0) return k;
    const qreal smoothing = std::clamp(budget / r - 1, 0.0, kSmoothing);
    k.radius = r;
    k.p = (1 + smoothing) * r;
    const qreal arcDegrees = 90 * (1 - smoothing);
    k.arc = qDegreesToRadians(arcDegrees);
    k.chord = std::sin(k.arc / 2) * r * std::sqrt(2.0);
    k.tilt = qDegreesToRadians(45 * smoothing);
    const qreal alpha = (90 - arcDegrees) / 2;
    const qreal p3p4 = r * std::tan(qDegreesToRadians(alpha / 2));
    k.c = p3p4 * std::cos(k.tilt);
    k.d = k.c * std::tan(k.tilt);
    k.b = (k.p - k.chord - k.c - k.d) / 3;
    k.a = 2 * k.b;
    return k;
}

// One corner at `at`, reached along direction `u` and left along direction `v`.
void addCorner(QPainterPath& path, const Corner& k, QPointF at, QPointF u, QPointF v) {
    const auto point = [&](qreal alongU, qreal alongV) { return at + u * alongU + v * alongV; };
    path.lineTo(point(-k.p, 0));
    if (k.radius <= 0) return;
    const QPointF start = point(-(k.p - k.a - k.b - k.c), k.d);
    path.cubicTo(point(-(k.p - k.a), 0), point(-(k.p - k.a - k.b), 0), start);
    const QPointF end = point(-(k.p - k.a - k.b - k.c - k.chord), k.d + k.chord);
    // The circular piece as one cubic: exact enough for arcs up to a quarter turn.
    const qreal handle = 4.0 / 3.0 * std::tan(k.arc / 4) * k.radius;
    const QPointF t1 = u * std::cos(k.tilt) + v * std::sin(k.tilt);
    const QPointF t2 = u * std::sin(k.tilt) + v * std::cos(k.tilt);
    path.cubicTo(start + t1 * handle, end - t2 * handle, end);
    path.cubicTo(end + u * k.d + v * k.c, end + u * k.d + v * (k.b + k.c),
                 end + u * k.d + v * (k.a + k.b + k.c));
}

} // namespace

QPainterPath GlassShape::path(const QRectF& rect, qreal inset) const {
    const QRectF r = rect.adjusted(inset, inset, -inset, -inset);
    QPainterPath path;
    if (r.width() <= 0 || r.height() <= 0) return path;
    const qreal budget = std::min(r.width(), r.height()) / 2;
    const Corner k = kind == Kind::capsule ? corner(budget, budget) : corner(radius - inset, budget);
    path.moveTo(r.left() + k.p, r.top());
    addCorner(path, k, r.topRight(), {1, 0}, {0, 1});
    addCorner(path, k, r.bottomRight(), {0, 1}, {-1, 0});
    addCorner(path, k, r.bottomLeft(), {-1, 0}, {0, -1});
    addCorner(path, k, r.topLeft(), {0, -1}, {1, 0});
    path.closeSubpath();
    return path;
}
