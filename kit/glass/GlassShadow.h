#pragma once

#include "kit/glass/GlassShape.h"

#include <QColor>
#include <QGraphicsEffect>
#include <QImage>
#include <QPointF>

// A soft shadow of a widget's glass shape (not of its contents), drawn under the widget and outside
// its bounds, so the layout is the same with or without it.
class GlassShadow final : public QGraphicsEffect {
    Q_OBJECT

public:
    explicit GlassShadow(QObject* parent = nullptr);

    void setShadow(const GlassShape& shape, const QColor& color, qreal radius, QPointF offset);
    QColor color() const { return m_color; }
    qreal radius() const { return m_radius; }
    QPointF offset() const { return m_offset; }

    QRectF boundingRectFor(const QRectF& rect) const override;

protected:
    void draw(QPainter* painter) override;

private:
    void drawWidget(QPainter* painter);

    GlassShape m_shape;
    QColor m_color = Qt::transparent;
    qreal m_radius = 0;
    QPointF m_offset;

    // The last tinted shadow image, reused while the size and the shadow stay the same.
    QImage m_cache;
    QSizeF m_cacheSize;
    qreal m_cacheScale = 0;
};

// Blurs the alpha channel of `image` (Format_Alpha8) in place, close to a Gaussian of `sigma` pixels.
void blurAlpha(QImage& image, qreal sigma);
