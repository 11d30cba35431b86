/*
 * Paints the strip's pictures: a module's symbol with its dot, the "+N" counter and a sensor
 * reading, each on a transparent image of its own. canvas() makes the image with its pixel ratio
 * set, so the drawing code counts in points at any scale. Text is measured by metrics() on a
 * device with the same dots per meter, so measured and painted sizes agree. sensor() takes its
 * canvas from width(), so both must go on choosing the same fonts and left offset.
 */
#include "kit/menubar/MenuBarIcon.h"
#include "kit/menushell/MenuStripTray.h"
#include "kit/menushell/StatusItem.h"
#include "platform/Symbols.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace LMStripImages {

namespace {

// 72 dots per inch: one font point is one point of the picture.
constexpr int kDotsPerMeter = 2835;

QImage canvas(double width, double height, double scale) {
    // Rounded up, so a fractional size is not cut at the edge: 10.5 points at scale 1.5 is 15.75,
    // which gives 16 pixels.
    QImage image(QSize(int(std::ceil(width * scale)), int(std::ceil(height * scale))),
                 QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialized memory; without the fill, unpainted parts would show
    // garbage.
    image.fill(Qt::transparent);
    // The painter scales by the pixel ratio itself: the dots per meter stay those of one point.
    image.setDotsPerMeterX(kDotsPerMeter);
    image.setDotsPerMeterY(kDotsPerMeter);
    image.setDevicePixelRatio(scale);
    return image;
}

// Metrics in points, whatever screen there is (or none).
QFontMetricsF metrics(const QFont& font) {
    // One point large and built once: only its dots per meter matter, since nothing is painted on
    // it.
    static const QImage device = canvas(1, 1, 1);
    return QFontMetricsF(font, &device);
}

QFont systemFont(double points, QFont::Weight weight) {
    QFont f;
    // The cast gives null with no application or a plain QCoreApplication; the default QFont then
    // stays.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) f = QGuiApplication::font();
    f.setPointSizeF(points);
    f.setWeight(weight);
    return f;
}

QColor dotColor(const QString& dot) {
    // A dot name that has no color of its own falls back to gray.
    return LMStatusItem::color(
        LMStatusItem::dotFromRaw(LMMenuBar::normalDot(dot)).value_or(LMStatusItem::Dot::gray));
}

// The dot's square starts at `x` and `fromBottom` points above the lower edge of a picture `height`
// tall; a dark halo 0.8 points wider goes under it.
void drawDot(QPainter& p, const QString& dot, double x, double fromBottom, double size, double height) {
    if (LMMenuBar::normalDot(dot) == QLatin1String("none")) return;
    // Painter y grows downward: with height 20, fromBottom 1.5 and size 5.5 the square's top is at
    // 13.
    const QRectF square(x, height - fromBottom - size, size, size);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 64));
    // Painted first, so the dot covers its middle and only a ring stays visible.
    p.drawEllipse(square.adjusted(-0.8, -0.8, 0.8, 0.8));
    p.setBrush(dotColor(dot));
    p.drawEllipse(square);
}

// A symbol of `points` in `ink`, or a null image for an unknown name.
QImage glyph(const QString& symbol, double points, const QColor& ink, double scale) {
    // Asked for in real pixels, 12 points at scale 2 being 24, so callers divide the image's size
    // by `scale` to get points.
    const int px = int(std::round(points * scale));
    return Symbols::image(symbol, QSize(px, px), ink);
}

void drawText(QPainter& p, const QString& text, const QFont& font, const QColor& ink, double x, double top) {
    p.setFont(font);
    p.setPen(ink);
    // QPainter places text by its baseline, so the ascent turns the box's top into one.
    p.drawText(QPointF(x, top + metrics(font).ascent()), text);
}

} // namespace

QFont textFont() {
    return systemFont(11, QFont::Medium);
}

QFont smallFont() {
    return systemFont(8.5, QFont::DemiBold);
}

QFont plusFont() {
    return systemFont(10, QFont::DemiBold);
}

double width(const LMSensorReading& reading) {
    const QFontMetricsF m = metrics(reading.text2 ? smallFont() : textFont());
    const double widest =
        std::max(m.horizontalAdvance(reading.text), m.horizontalAdvance(reading.text2.value_or(QString())));
    // The text starts at 15, after the symbol, and 7 points follow it. A widest line of 20.3 gives
    // 21 + 22 = 43.
    return std::ceil(widest) + 15 + 7;
}

QImage logo(const QString& symbol, const QString& dot, const QColor& ink, double scale) {
    QImage image = canvas(LMStrip::slotWidth, moduleHeight, scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QImage g = glyph(symbol, 12, ink, scale);
    // An unknown symbol is replaced by a general one; if that is null too, only the dot is
    // painted.
    if (g.isNull()) g = glyph(QStringLiteral("app.fill"), 12, ink, scale);
    if (!g.isNull()) {
        const double w = std::min(15.0, g.width() / scale), h = std::min(13.0, g.height() / scale);
        // Centered in the slot less 4 points, so the symbol sits 2 points left of the middle and
        // leaves room for the dot at the right.
        p.drawImage(QRectF((LMStrip::slotWidth - 4 - w) / 2, (moduleHeight - h) / 2, w, h), g);
    }
    drawDot(p, dot, LMStrip::slotWidth - 6.5, 1.5, 5.5, moduleHeight);
    return image;
}

QImage plus(int count, const QColor& ink, double scale) {
    QImage image = canvas(LMStrip::slotWidth, moduleHeight, scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QString text = QStringLiteral("+") + QString::number(count);
    const QFont font = plusFont();
    const QFontMetricsF m = metrics(font);
    drawText(p, text, font, ink, (LMStrip::slotWidth - m.horizontalAdvance(text)) / 2,
             (moduleHeight - m.height()) / 2);
    return image;
}

QImage sensor(const LMSensorReading& r, const QColor& ink, double scale) {
    const double w = width(r);
    QImage image = canvas(w, sensorHeight, scale);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QImage g = glyph(r.symbol, 10.5, ink, scale);
    if (!g.isNull()) {
        const double gw = std::min(13.0, g.width() / scale), gh = std::min(12.0, g.height() / scale);
        // Centered in a column 13 points wide that starts at x = 1, and raised one point above the
        // middle.
        p.drawImage(QRectF(1 + (13 - gw) / 2, (sensorHeight - gh) / 2 - 1, gw, gh), g);
    }
    // Green is the normal state and gets no dot here, unlike in logo().
    if (r.dot != QLatin1String("green")) drawDot(p, r.dot, 10, 1, 5, sensorHeight);
    if (r.text2) {
        // Two lines whose boxes start 8.5 and −0.5 points above the lower edge.
        const QFont font = smallFont();
        const double line = metrics(font).height();
        // The two tops are 9 points apart whatever the font: with sensorHeight 22 and a line of 11
        // they would be 2.5 and 11.5.
        drawText(p, r.text, font, ink, 15, sensorHeight - 8.5 - line);
        drawText(p, *r.text2, font, ink, 15, sensorHeight + 0.5 - line);
    } else {
        const QFont font = textFont();
        drawText(p, r.text, font, ink, 15, (sensorHeight - metrics(font).height()) / 2);
    }
    return image;
}

} // namespace LMStripImages
