/*
 * Draws a glass surface with its outline and shadow, and wraps existing widgets in one. layers()
 * works out the values; refresh() hands the shadow to the graphics effect, while paintEvent()
 * draws the fill and edges. Both pass layers() the same inputs, so changes to look, system
 * settings or palette go through refresh() to keep surface and shadow in step.
 */
#include "kit/glass/GlassBackground.h"

#include "kit/glass/GlassLook.h"
#include "kit/glass/GlassShadow.h"
#include "kit/glass/SystemLook.h"

#include <QEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QVBoxLayout>

GlassBackground::GlassBackground(GlassZone zone, GlassShape shape, bool shadow, QWidget* parent)
    : QWidget(parent)
    , m_zone(zone)
    , m_shape(shape)
    , m_shadow(shadow)
    , m_effect(new GlassShadow(this)) {
    setGraphicsEffect(m_effect);
    connect(&GlassLook::shared(), &GlassLook::changed, this, &GlassBackground::refresh);
    connect(&SystemLook::shared(), &SystemLook::changed, this, &GlassBackground::refresh);
    refresh();
}

GlassLayers GlassBackground::layers(const GlassLook& look, ColorScheme scheme, GlassZone zone, bool shadow) {
    const bool dark = scheme == ColorScheme::dark;
    const int design = look.design();
    const qreal g = look.glass(zone);
    GlassLayers l;
    l.material = g > 0;
    l.fill = withAlpha(GlassPalette::color(GlassPalette::fillRole(zone), scheme), 1 - g);
    if (design == 2) l.gloss = withAlpha(GlassPalette::color(GlassRole::gloss, scheme), dark ? 0.35 : 0.9);
    l.outline = look.stroke(scheme);
    if (design == 1) l.edgeHighlight = GlassPalette::color(GlassRole::edgeHighlight, scheme);
    const qreal shadowAlpha = design == 2 ? (dark ? 0.45 : 0.12) : 0.08;
    // Without a shadow the effect stays installed and gets a transparent colour, so refresh()
    // needs no separate case.
    l.shadowColor = shadow ? withAlpha(GlassPalette::color(GlassRole::cardShadow, scheme), shadowAlpha)
                           : QColor(Qt::transparent);
    l.shadowRadius = design == 2 ? 16 : 10;
    l.shadowY = design == 2 ? 8 : 6;
    return l;
}

// The effect keeps the shadow values it was last given, so update() alone would leave the old
// colour and size in place.
void GlassBackground::refresh() {
    const GlassLayers l = layers(GlassLook::shared(), GlassPalette::scheme(palette()), m_zone, m_shadow);
    m_effect->setShadow(m_shape, l.shadowColor, l.shadowRadius, QPointF(0, l.shadowY));
    update();
}

void GlassBackground::paintEvent(QPaintEvent*) {
    const GlassLayers l = layers(GlassLook::shared(), GlassPalette::scheme(palette()), m_zone, m_shadow);
    const QRectF r = rect();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath outline = m_shape.path(r);
    painter.fillPath(outline, l.fill);
    if (l.gloss) {
        QLinearGradient gradient(r.topLeft(), QPointF(r.left(), r.center().y()));
        gradient.setColorAt(0, *l.gloss);
        gradient.setColorAt(1, withAlpha(*l.gloss, 0));
        painter.fillPath(outline, gradient);
    }
    // Borders are stroked inside the edge: the path half a line width in.
    const QPainterPath border = m_shape.path(r, 0.5);
    painter.strokePath(border, QPen(l.outline, 1));
    if (l.edgeHighlight) {
        // At a height of 200 the highlight ends 24 below the top. The gradient stays transparent
        // beyond that, so the whole border path can be stroked.
        QLinearGradient gradient(r.topLeft(), QPointF(r.left(), r.top() + 0.12 * r.height()));
        gradient.setColorAt(0, *l.edgeHighlight);
        gradient.setColorAt(1, withAlpha(*l.edgeHighlight, 0));
        painter.strokePath(border, QPen(QBrush(gradient), 1));
    }
}

void GlassBackground::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) refresh();
    QWidget::changeEvent(event);
}

qreal glassCardRadius(std::optional<qreal> radius, int design) {
    // This tests for a value, not for non-zero: a given radius of 0 is returned as 0.
    if (radius) return *radius;
    return design == 2 ? 16 : 14;
}

// The card takes the content's parent, read before addWidget() moves the content under the card.
// Content without a parent gives a parentless card, which the caller must place or delete.
GlassBackground* glassCard(QWidget* content, std::optional<qreal> radius, GlassZone zone, bool shadow) {
    auto* card = new GlassBackground(
        zone, GlassShape::roundedRect(glassCardRadius(radius, GlassLook::shared().design())), shadow,
        content->parentWidget());
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content);
    return card;
}
