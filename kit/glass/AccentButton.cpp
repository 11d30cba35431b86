/*
 * Draws a push button as a rounded gradient face with a border, shadow, focus ring and label. One
 * function derives its colours from the shared look and the enabled and pressed flags; refresh()
 * uses it for the shadow and paintEvent() for the face, so both follow the same state. Look,
 * press, release, enable and palette changes lead to refresh(), which updates the shadow and
 * schedules a repaint. Shadow, face and hit testing share one outline.
 */
#include "kit/glass/AccentButton.h"

#include "kit/glass/GlassLook.h"
#include "kit/glass/GlassPalette.h"
#include "kit/glass/GlassShadow.h"
#include "kit/glass/GlassShape.h"
#include "kit/look/PaletteCore.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <utility>

namespace {

constexpr qreal kRadius = 11;
constexpr int kPadX = 16;
constexpr int kPadY = 8;
// The focus ring: how far inside the edge its centre lies, the width of its core and of the whole.
constexpr qreal kRingInset = 3;
constexpr qreal kRingCore = 2;
constexpr qreal kRingWidth = 4;
// What the label stands against every colour under it.
constexpr double kLabelContrast = 4.5;

GlassShape shape() {
    return GlassShape::roundedRect(kRadius);
}

} // namespace

// Brightness is added first, then each channel is moved towards or away from the luma, and
// clamping comes last. Pure red at brightness 0 and saturation 0.2 has luma 0.2126, so red becomes
// about 0.37 and green and blue about 0.17. Alpha passes through unchanged.
QColor adjustColor(const QColor& color, qreal brightness, qreal saturation) {
    const QColor rgb = color.toRgb();
    qreal r = rgb.redF() + brightness;
    qreal g = rgb.greenF() + brightness;
    qreal b = rgb.blueF() + brightness;
    const qreal luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const auto scale = [&](qreal c) { return std::clamp(luma + saturation * (c - luma), 0.0, 1.0); };
    r = scale(r);
    g = scale(g);
    b = scale(b);
    return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b),
                            rgb.alphaF());
}

AccentButton::AccentButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
    , m_effect(new GlassShadow(this)) {
    // Its label's width is what it prefers, not what it must have.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setGraphicsEffect(m_effect);
    setCursor(Qt::PointingHandCursor);
    // The shadow lives in the effect and not in the painted face, so each state change has to push
    // it again through refresh().
    connect(&GlassLook::shared(), &GlassLook::changed, this, &AccentButton::refresh);
    connect(this, &QAbstractButton::pressed, this, &AccentButton::refresh);
    connect(this, &QAbstractButton::released, this, &AccentButton::refresh);
    refresh();
}

AccentLayers AccentButton::layers(const GlassLook& look, bool enabled, bool pressed) {
    const qreal brightness = pressed ? -0.08 : 0;
    const qreal saturation = enabled ? 1 : 0.2;
    const QColor accent = look.accent();
    const auto adjust = [&](GlassRole role, qreal alpha = 1) {
        return adjustColor(withAlpha(GlassPalette::color(role, ColorScheme::light, accent), alpha),
                           brightness, saturation);
    };
    AccentLayers l;
    // The label in black or white, whichever reads better on the accent; the gradient's fixed start
    // colours are light, so under a white label each stop is darkened (and under a black one lightened)
    // until the label reads on it too, pressed or not.
    const LMRGB ink(GlassPalette::color(GlassRole::buttonLabel, ColorScheme::light, accent));
    l.label = ink.color();
    const LMRGB on[] = {ink};
    const bool lighter = ink.luminance() < 0.5;
    for (auto [stop, role] : {std::pair{&l.gradient[0], GlassRole::buttonGradientStart},
                              std::pair{&l.gradient[1], GlassRole::buttonGradientMiddle},
                              std::pair{&l.gradient[2], GlassRole::buttonGradientEnd}}) {
        *stop = adjust(role);
        // The check comes after adjust() because pressing darkens a stop, which costs contrast
        // under a black label. A stop that already reaches 4.5 keeps its colour.
        if (LMRGB(*stop).contrast(ink) < kLabelContrast)
            *stop = LMRGB(*stop).ensure(on, kLabelContrast, lighter).first.color();
    }
    l.border = adjust(GlassRole::buttonBorder);
    l.shadow = adjust(GlassRole::buttonShadow, enabled ? 0.38 : 0);
    l.focusEdge = GlassPalette::color(GlassRole::buttonFocusRing, ColorScheme::light, accent);
    l.focusCore = GlassPalette::color(GlassRole::buttonFocusCore, ColorScheme::light, accent);
    return l;
}

// Measuring, eliding and painting all use this font; a different weight in one of them would make
// the label overflow or elide too early.
QFont AccentButton::labelFont() const {
    QFont f = font();
    f.setWeight(QFont::DemiBold);
    return f;
}

// A label 60 px wide and 16 px high gives 92 by 32.
QSize AccentButton::sizeHint() const {
    const QFontMetrics metrics(labelFont());
    return {metrics.horizontalAdvance(text()) + 2 * kPadX, metrics.height() + 2 * kPadY};
}

QSize AccentButton::minimumSizeHint() const {
    // Room for the ellipsis alone.
    const QFontMetrics metrics(labelFont());
    const int least = metrics.horizontalAdvance(QStringLiteral("…")) + 2 * kPadX;
    // A label narrower than the ellipsis, such as an empty one, would otherwise get a minimum
    // wider than its preferred width.
    return {std::min(least, sizeHint().width()), sizeHint().height()};
}

QString AccentButton::shownText() const {
    const QFontMetrics metrics(labelFont());
    const int room = width() - 2 * kPadX;
    // At its own size the label fits, whatever fraction of a pixel the rounded advance dropped.
    if (metrics.horizontalAdvance(text()) <= room) return text();
    // Below 32 px of width the room is negative, so it is raised to 0.
    return metrics.elidedText(text(), Qt::ElideRight, std::max(0, room));
}

bool AccentButton::showsFocus() const {
    return m_focus.shows(*this);
}

void AccentButton::focusInEvent(QFocusEvent* event) {
    m_focus.focusIn(*this, event->reason());
    QPushButton::focusInEvent(event);
}

void AccentButton::refresh() {
    const AccentLayers l = layers(GlassLook::shared(), isEnabled(), isDown());
    m_effect->setShadow(shape(), l.shadow, l.shadowRadius, l.shadowOffset);
    update();
}

void AccentButton::paintEvent(QPaintEvent*) {
    const AccentLayers l = layers(GlassLook::shared(), isEnabled(), isDown());
    const QRectF r = rect();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // Right-to-left layouts swap the two ends, so the start colour stays on the side where reading
    // begins.
    QLinearGradient gradient(rtl ? r.topRight() : r.topLeft(), rtl ? r.topLeft() : r.topRight());
    gradient.setColorAt(0, l.gradient[0]);
    gradient.setColorAt(0.5, l.gradient[1]);
    gradient.setColorAt(1, l.gradient[2]);
    painter.fillPath(shape().path(r), gradient);
    // The half-pixel inset keeps the whole 1 px stroke inside the widget, where it isn't clipped.
    painter.strokePath(shape().path(r, 0.5), QPen(l.border, 1));
    if (showsFocus()) {
        const QPainterPath ring = shape().path(r, kRingInset);
        // The wide stroke covers 1 to 5 px from the edge and the core 2 to 4, leaving 1 px of edge
        // colour on both sides. Drawn in the other order, the wide stroke would hide the core.
        painter.strokePath(ring, QPen(l.focusEdge, kRingWidth));
        painter.strokePath(ring, QPen(l.focusCore, kRingCore));
    }
    painter.setPen(l.label);
    painter.setFont(labelFont());
    painter.drawText(r.adjusted(kPadX, 0, -kPadX, 0), Qt::AlignCenter | Qt::TextSingleLine, shownText());
}

void AccentButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange) refresh();
    // The size hints depend on the font, so the layout must ask for them again.
    if (event->type() == QEvent::FontChange) updateGeometry();
    QPushButton::changeEvent(event);
}

// Clicks in the cut-off corners, such as at (0, 0), don't press the button.
bool AccentButton::hitButton(const QPoint& pos) const {
    return shape().path(rect()).contains(QPointF(pos));
}
