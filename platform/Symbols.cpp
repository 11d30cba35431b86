/*
 * Turns a symbol name into a one-colour picture drawn from a bundled SVG. path() vets the name and
 * finds the resource, which image() renders and then tints. icon() wraps the name and colour in an
 * engine that calls image() anew at each paint, so no bitmap is stretched from one size to
 * another.
 */
#include "platform/Symbols.h"

#include <QFile>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

namespace Symbols {

QString path(const QString& name) {
    // Names are short dotted words; anything else could reach outside the folder.
    for (const QChar c : name)
        if (!(c.isLetterOrNumber() || c == u'.' || c == u'_')) return {};
    if (name.isEmpty() || name.startsWith(u'.')) return {};
    const QString file = QStringLiteral(":/symbols/%1.svg").arg(name);
    return QFile::exists(file) ? file : QString();
}

bool has(const QString& name) {
    return !path(name).isEmpty();
}

QImage image(const QString& name, QSize size, const QColor& colour) {
    const QString file = path(name);
    if (file.isEmpty() || size.isEmpty()) return {};
    QSvgRenderer renderer(file);
    if (!renderer.isValid()) return {};
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    // Keep the picture's proportions inside the requested box.
    QSizeF drawn = renderer.defaultSize();
    drawn.scale(size, Qt::KeepAspectRatio);
    // Centres the drawing: a 10 by 20 picture in a 40 by 40 box scales to 20 by 40 and starts at x
    // = 10.
    const QRectF box((size.width() - drawn.width()) / 2, (size.height() - drawn.height()) / 2, drawn.width(),
                     drawn.height());
    renderer.render(&p, box);
    // SourceIn keeps the alpha already drawn and replaces the colour under it, so the SVG's own
    // colours do not show.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(out.rect(), colour);
    return out;
}

namespace {

class SymbolEngine : public QIconEngine {
public:
    SymbolEngine(QString name, QColor colour)
        : m_name(std::move(name))
        , m_colour(colour) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // The picture is rendered in device pixels: a 16 by 16 rect at ratio 2 asks for a 32 by 32
        // image.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        QColor colour = m_colour;
        if (mode == QIcon::Disabled) colour.setAlphaF(colour.alphaF() * 0.4);
        QImage img = image(m_name, (QSizeF(rect.size()) * dpr).toSize(), colour);
        img.setDevicePixelRatio(dpr);
        painter->drawImage(rect, img);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QImage img(size, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        paint(&p, QRect(QPoint(), size), mode, state);
        p.end();
        return QPixmap::fromImage(img);
    }

    QIconEngine* clone() const override { return new SymbolEngine(m_name, m_colour); }

private:
    QString m_name;
    QColor m_colour;
};

} // namespace

QIcon icon(const QString& name, const QColor& colour) {
    if (!has(name)) return {};
    // The QIcon takes ownership of the engine.
    return QIcon(new SymbolEngine(name, colour));
}

} // namespace Symbols
