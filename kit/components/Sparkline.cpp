/*
 * Draws a series of numbers as a small filled line chart. The static functions do the work without
 * a widget: points() maps values to positions, line() and area() build paths from them, and
 * paint() draws both. The widget only holds the data and passes it to paint().
 */
#include "kit/components/Sparkline.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

LMSparkline::LMSparkline(QVector<double> values, std::optional<double> top, QColor color, QWidget* parent)
    : QWidget(parent)
    , m_values(std::move(values))
    , m_top(top)
    , m_color(color) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAttribute(Qt::WA_TranslucentBackground);
}

void LMSparkline::setValues(QVector<double> values, std::optional<double> top) {
    m_values = std::move(values);
    m_top = top;
    update();
}

void LMSparkline::setColor(QColor color) {
    m_color = color;
    update();
}

// With a top of 10 and a size of 120 by 22, the values 0, 5 and 10 land at (0, 22), (60, 11) and
// (120, 0). Without a top the scale ends at 11.5, so the largest value stays below the upper edge.
QVector<QPointF> LMSparkline::points(const QVector<double>& values, std::optional<double> top, QSizeF size) {
    double t = 1.15;
    if (top)
        t = *top;
    else if (!values.isEmpty())
        t = *std::max_element(values.begin(), values.end()) * 1.15;
    // A NaN top would make every point NaN; the floor holds then too.
    const double s = std::isnan(t) ? 0.001 : std::max(t, 0.001);
    // A single value would divide 0 by 0; with 1 it lands at the left edge.
    const double d = values.size() == 1 ? 1 : double(values.size() - 1);
    const double w = size.width(), h = size.height();
    QVector<QPointF> out;
    out.reserve(values.size());
    for (qsizetype i = 0; i < values.size(); ++i) {
        // Values above the top are held at the upper edge. A NaN must come first in std::min to
        // pass through and be caught by the next line.
        double v = std::min(values[i] / s, 1.0);
        if (!(v >= 0)) v = 0; // below 0, or not a number
        out.append(QPointF(w * double(i) / d, h - h * v));
    }
    return out;
}

QPainterPath LMSparkline::line(const QVector<QPointF>& points) {
    QPainterPath path;
    if (points.isEmpty()) return path;
    path.moveTo(points.front());
    for (qsizetype i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    return path;
}

QPainterPath LMSparkline::area(const QVector<QPointF>& points, QSizeF size) {
    QPainterPath path = line(points);
    if (points.isEmpty()) return path;
    path.lineTo(size.width(), size.height());
    path.lineTo(0, size.height());
    path.closeSubpath();
    return path;
}

void LMSparkline::paint(QPainter& painter, const QRectF& rect, const QVector<double>& values,
                        std::optional<double> top, const QColor& color) {
    const QVector<QPointF> at = points(values, top, rect.size());
    if (at.isEmpty()) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(rect.topLeft());
    QLinearGradient fill(0, 0, 0, rect.height());
    QColor upper = color, lower = color;
    // The colour's own alpha scales the fade: at 0.5 it runs from 0.15 to 0.01.
    upper.setAlphaF(0.3 * color.alphaF());
    lower.setAlphaF(0.02 * color.alphaF());
    fill.setColorAt(0, upper);
    fill.setColorAt(1, lower);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // The area goes first so that the line lies over it.
    painter.drawPath(area(at, rect.size()));
    QPen pen(color, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(line(at));
    painter.restore();
}

void LMSparkline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), m_values, m_top, m_color);
}
