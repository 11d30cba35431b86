#include "kit/glass/GlassShadow.h"

#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The platform's shadow radius is a blur radius; a Gaussian of half that width matches it.
qreal sigmaFor(qreal radius) {
    return radius / 2;
}
qreal reachFor(qreal radius) {
    return std::ceil(3 * sigmaFor(radius));
}

// One running-sum box blur along a line of `n` samples spaced `stride` apart.
void boxLine(uchar* line, int n, int stride, int r, std::vector<int>& buffer) {
    buffer.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        buffer[static_cast<size_t>(i)] = line[i * stride];
    const int width = 2 * r + 1;
    int sum = 0;
    for (int i = -r - 1; i < r; ++i)
        sum += (i >= 0 && i < n) ? buffer[static_cast<size_t>(i)] : 0;
    for (int i = 0; i < n; ++i) {
        const int in = i + r;
        const int out = i - r - 1;
        sum += (in < n) ? buffer[static_cast<size_t>(in)] : 0;
        sum -= (out >= 0) ? buffer[static_cast<size_t>(out)] : 0;
        line[i * stride] = static_cast<uchar>((sum + width / 2) / width);
    }
}

} // namespace

void blurAlpha(QImage& image, qreal sigma) {
    if (sigma <= 0 || image.isNull()) return;
    // Three box passes per direction approach a Gaussian; box widths after the usual rule.
    const int passes = 3;
    const qreal ideal = std::sqrt(12 * sigma * sigma / passes + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const qreal m =
        (12 * sigma * sigma - passes * lower * lower - 4 * passes * lower - 3 * passes) / (-4 * lower - 4);
    const int lowerCount = static_cast<int>(std::round(m));
    std::vector<int> buffer;
    const int w = image.width();
    const int h = image.height();
    const int bpl = static_cast<int>(image.bytesPerLine());
    uchar* const bits = image.bits();
    for (int pass = 0; pass < passes; ++pass) {
        const int r = ((pass < lowerCount ? lower : upper) - 1) / 2;
        if (r <= 0) continue;
        for (int y = 0; y < h; ++y)
            boxLine(bits + y * bpl, w, 1, r, buffer);
        for (int x = 0; x < w; ++x)
            boxLine(bits + x, h, bpl, r, buffer);
    }
}

GlassShadow::GlassShadow(QObject* parent)
    : QGraphicsEffect(parent) {}

void GlassShadow::setShadow(const GlassShape& shape, const QColor& color, qreal radius, QPointF offset) {
    if (shape == m_shape && color == m_color && radius == m_radius && offset == m_offset) return;
    m_cache = {};
    m_shape = shape;
    m_color = color;
    m_radius = radius;
    m_offset = offset;
    updateBoundingRect();
    update();
}

QRectF GlassShadow::boundingRectFor(const QRectF& rect) const {
    const qreal reach = reachFor(m_radius);
    return rect.united(rect.translated(m_offset).adjusted(-reach, -reach, reach, reach));
}

// The widget's own pixels come from its cached picture rather than from drawSource(): painting the
// source straight onto `painter` makes Qt open a second painter on the same device whenever an effect
// sits inside another one (an accent button on a glass card), and the inner widget's shadow is lost.
void GlassShadow::drawWidget(QPainter* painter) {
    QPoint offset;
    const QPixmap pixels = sourcePixmap(Qt::DeviceCoordinates, &offset, QGraphicsEffect::NoPad);
    if (pixels.isNull()) return;
    const QTransform saved = painter->worldTransform();
    painter->setWorldTransform(QTransform());
    painter->drawPixmap(offset, pixels);
    painter->setWorldTransform(saved);
}

void GlassShadow::draw(QPainter* painter) {
    if (m_color.alpha() == 0) {
        drawWidget(painter);
        return;
    }
    const QRectF bounds = sourceBoundingRect(Qt::LogicalCoordinates);
    const qreal reach = reachFor(m_radius);
    const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    if (m_cache.isNull() || m_cacheSize != bounds.size() || m_cacheScale != scale) {
        const QSize pixels = ((bounds.size() + QSizeF(2 * reach, 2 * reach)) * scale).toSize();
        QImage mask(pixels, QImage::Format_Alpha8);
        mask.fill(0);
        {
            QPainter p(&mask);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(scale, scale);
            p.fillPath(m_shape.path(QRectF(QPointF(reach, reach), bounds.size())), Qt::black);
        }
        blurAlpha(mask, sigmaFor(m_radius) * scale);
        // Tint the blurred mask with the shadow colour.
        QImage tinted(mask.size(), QImage::Format_ARGB32_Premultiplied);
        tinted.fill(Qt::transparent);
        {
            QPainter p(&tinted);
            p.drawImage(QPointF(0, 0), mask);
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(tinted.rect(), m_color);
        }
        tinted.setDevicePixelRatio(scale);
        m_cache = std::move(tinted);
        m_cacheSize = bounds.size();
        m_cacheScale = scale;
    }
    painter->drawImage(bounds.topLeft() + m_offset - QPointF(reach, reach), m_cache);
    drawWidget(painter);
}
