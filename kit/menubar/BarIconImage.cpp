/*
 * Draws status icons through a `QIconEngine` that holds the glyph, its layout and an optional dot
 * colour instead of finished pixels. Direct painting and pixmap requests both end in `draw`, which
 * maps the layout's logical size onto the target rectangle. `image` wraps the engine in a `QIcon`.
 * `paint` renders an icon into an image and swaps the application palette meanwhile, since that is
 * where the engine gets its colours.
 */
#include "kit/menubar/BarIconImage.h"

#include <QGuiApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>

namespace LMBarIconStyle {

namespace {

// Paints anew at every paint, so the glyph takes the colours of the moment; the tray's own colour is not
// known to a program, the palette's window text stands in for it.
class Engine final : public QIconEngine {
public:
    Engine(QImage glyph, const QSizeF& glyphSize, std::optional<QColor> dot)
        : m_glyph(std::move(glyph))
        , m_layout(layout(glyphSize, dot.has_value()))
        , m_dot(dot) {}

    void paint(QPainter* p, const QRect& rect, QIcon::Mode, QIcon::State) override {
        draw(p, rect, palette());
    }

    void draw(QPainter* p, const QRectF& rect, const QPalette& pal) const {
        const QSizeF size = m_layout.size;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setRenderHint(QPainter::SmoothPixmapTransform);
        p->translate(rect.topLeft());
        // From here on coordinates are in layout units. The axes scale separately, so a target of
        // other proportions stretches the icon; `actualSize` gives a size that keeps them.
        p->scale(rect.width() / size.width(), rect.height() / size.height());
        // Laid out with y up; painted with y down.
        const auto flip = [&](const QRectF& r) {
            // At height 16 the dot's box, y 1 and 5.5 high, lands at 16 - 1 - 5.5 = 9.5 from the
            // top.
            return QRectF(r.x(), size.height() - r.y() - r.height(), r.width(), r.height());
        };
        if (!m_glyph.isNull() && !m_layout.glyph.isEmpty()) {
            const QRectF target = flip(m_layout.glyph);
            const qreal ratio = p->device() ? p->device()->devicePixelRatioF() : 1.0;
            // Sized in device pixels, rounded up, to keep the glyph sharp: 14 units wide, drawn at
            // twice the logical size on a device ratio of 2, takes 56 pixels.
            QImage tinted(QSize(qCeil(target.width() * rect.width() / size.width() * ratio),
                                qCeil(target.height() * rect.height() / size.height() * ratio)),
                          QImage::Format_ARGB32_Premultiplied);
            tinted.fill(Qt::transparent);
            {
                // The block ends this painter before `tinted` is drawn onto `p`.
                QPainter t(&tinted);
                t.setRenderHint(QPainter::SmoothPixmapTransform);
                t.drawImage(QRectF(QPointF(0, 0), QSizeF(tinted.size())), m_glyph);
                // SourceAtop keeps the alpha already there, so the fill colours the glyph's shape
                // and leaves its transparent surroundings clear.
                t.setCompositionMode(QPainter::CompositionMode_SourceAtop);
                t.fillRect(tinted.rect(), pal.color(QPalette::WindowText));
            }
            p->drawImage(target, tinted);
        }
        // The constructor asks `layout` for a dot exactly when `m_dot` is set, so ring and dot
        // both have values here. The ring goes first, as the dot covers its middle.
        if (m_dot) {
            p->setPen(Qt::NoPen);
            p->setBrush(QColor(0, 0, 0, 64));
            p->drawEllipse(flip(*m_layout.ring));
            p->setBrush(*m_dot);
            p->drawEllipse(flip(*m_layout.dot));
        }
        p->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        // A new `QImage` has undefined pixels, and `draw` does not paint the background.
        image.fill(Qt::transparent);
        QPainter p(&image);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        p.end();
        return QPixmap::fromImage(image);
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        return m_layout.size.scaled(QSizeF(size), Qt::KeepAspectRatio).toSize();
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {m_layout.size.toSize()}; }
    QIconEngine* clone() const override { return new Engine(*this); }
    QString key() const override { return QStringLiteral("lumora.bar"); }

    static QPalette palette() { return QGuiApplication::palette(); }

private:
    QImage m_glyph;
    Layout m_layout;
    std::optional<QColor> m_dot;
};

} // namespace

QIcon image(const QImage& glyph, const QSizeF& glyphSize, const std::optional<QColor>& dot) {
    return QIcon(new Engine(glyph, glyphSize, dot));
}

QImage paint(const QIcon& icon, const QPalette& palette, double scale) {
    const QList<QSize> sizes = icon.availableSizes();
    // An icon that lists no sizes is painted at the style's default width and height.
    const QSizeF logical = sizes.isEmpty() ? QSizeF(width, height) : QSizeF(sizes.first());
    QImage out((logical * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    // The engine reads the palette when it paints.
    const QPalette before = QGuiApplication::palette();
    // The palette belongs to the whole application, so it is put back once the painting has ended.
    QGuiApplication::setPalette(palette);
    icon.paint(&p, out.rect());
    p.end();
    QGuiApplication::setPalette(before);
    return out;
}

} // namespace LMBarIconStyle
