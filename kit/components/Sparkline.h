#pragma once

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <QVector>
#include <QWidget>

#include <optional>

class QPainter;

// A history chart: the values as a line across the whole width and height, the scale running from 0 at
// the bottom to `top` (without one, 1.15 times the largest value), the area under it filled with a
// fading gradient of the colour.
class LMSparkline final : public QWidget {
    Q_OBJECT

public:
    LMSparkline(QVector<double> values, std::optional<double> top, QColor color, QWidget* parent = nullptr);

    const QVector<double>& values() const { return m_values; }
    std::optional<double> top() const { return m_top; }
    QColor color() const { return m_color; }
    void setValues(QVector<double> values, std::optional<double> top);
    void setColor(QColor color);

    // Where each value lands in a space of `size`: the first at the left edge, the last at the right.
    static QVector<QPointF> points(const QVector<double>& values, std::optional<double> top, QSizeF size);
    // The line through the points, and the area under it closed along the bottom edge.
    static QPainterPath line(const QVector<QPointF>& points);
    static QPainterPath area(const QVector<QPointF>& points, QSizeF size);
    static void paint(QPainter& painter, const QRectF& rect, const QVector<double>& values,
                      std::optional<double> top, const QColor& color);

    QSize sizeHint() const override { return {120, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVector<double> m_values;
    std::optional<double> m_top;
    QColor m_color;
};
