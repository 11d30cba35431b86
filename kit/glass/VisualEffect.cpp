#include "kit/glass/VisualEffect.h"

#include <QPainter>

VisualEffect::VisualEffect(Material material, Blending blending, QWidget* parent)
    : QWidget(parent)
    , m_material(material)
    , m_blending(blending) {}

void VisualEffect::setMaterial(Material material) {
    m_material = material;
    update();
}

void VisualEffect::setBlending(Blending blending) {
    m_blending = blending;
    update();
}

void VisualEffect::paint(QPainter& painter, const QRectF& rect, ColorScheme scheme, Blending blending) {
    if (blending == Blending::behindWindow)
        painter.fillRect(rect, GlassPalette::color(GlassRole::behindWindow, scheme));
}

void VisualEffect::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, rect(), GlassPalette::scheme(palette()), m_blending);
}
