/*
 * Paints a window-filling backdrop from the shared look's current settings. layers() turns look,
 * scheme and size into plain values without touching the widget, and paintEvent() asks for them
 * afresh on each paint and lays them bottom to top. No layer is cached, so a change of look,
 * system settings or palette needs only a repaint.
 */
#include "kit/glass/AuroraBackground.h"

#include "kit/glass/GlassLook.h"
#include "kit/glass/SystemLook.h"
#include "kit/glass/VisualEffect.h"

#include <QEvent>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

namespace {

struct GlowRow {
    GlassRole role;
    qreal x, y; // -1 at the left or top edge, 1 at the right or bottom edge
    qreal r;    // times the smaller side of the view
    qreal darkAlpha, lightAlpha;
};

constexpr GlowRow kGlows[] = {
    {GlassRole::glowLeading, -0.85, -1, 1.15, 0.38, 0.28},
    {GlassRole::glowTrailing, 1, -0.8, 1.05, 0.26, 0.22},
    {GlassRole::glowBottom, 0.2, 1.25, 1.3, 0.28, 0.24},
};

} // namespace

AuroraBackground::AuroraBackground(QWidget* parent)
    : QWidget(parent) {
    const auto redraw = [this] { update(); };
    connect(&GlassLook::shared(), &GlassLook::changed, this, redraw);
    connect(&SystemLook::shared(), &SystemLook::changed, this, redraw);
}

AuroraLayers AuroraBackground::layers(const GlassLook& look, ColorScheme scheme, QSizeF size) {
    const bool dark = scheme == ColorScheme::dark;
    const qreal s = std::min(size.width(), size.height());
    const qreal g = look.glass(GlassZone::window);
    AuroraLayers layers;
    layers.visualEffect = g > 0;
    // The base gives way as the glass grows: 35 % window glass passes 0.65 as its alpha, no glass
    // passes 1.
    layers.base = withAlpha(GlassPalette::color(GlassRole::auroraBase, scheme), 1 - g);
    // In a 1000 by 800 view s is 800, so the leading glow gets centre (0.075, 0), which
    // paintEvent() maps to (75, 0), and radius 0.6 * 1.15 * 800 = 552. layers.glows holds three
    // entries, so a further row in kGlows needs a larger array.
    for (size_t i = 0; i < std::size(kGlows); ++i) {
        const GlowRow& row = kGlows[i];
        layers.glows[i] = {withAlpha(GlassPalette::color(row.role, scheme, look.accent()),
                                     dark ? row.darkAlpha : row.lightAlpha),
                           QPointF((row.x + 1) / 2, (row.y + 1) / 2), 0.6 * row.r * s};
    }
    layers.veil = look.veil();
    return layers;
}

void AuroraBackground::paintEvent(QPaintEvent*) {
    const ColorScheme scheme = GlassPalette::scheme(palette());
    const AuroraLayers l = layers(GlassLook::shared(), scheme, size());
    const QRectF r = rect();
    QPainter painter(this);
    if (l.visualEffect) VisualEffect::paint(painter, r, scheme, VisualEffect::Blending::behindWindow);
    painter.fillRect(r, l.base);
    for (const AuroraLayers::Glow& glow : l.glows) {
        // A view with no width or height has a smaller side of 0, which makes the radius 0 and
        // leaves no glow to draw.
        if (glow.radius <= 0) continue;
        const QPointF center(r.left() + glow.center.x() * r.width(), r.top() + glow.center.y() * r.height());
        QRadialGradient gradient(center, glow.radius);
        gradient.setColorAt(0, glow.color);
        gradient.setColorAt(1, withAlpha(glow.color, 0));
        painter.fillRect(r, gradient);
    }
    painter.fillRect(r, l.veil);
}

void AuroraBackground::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) update();
    QWidget::changeEvent(event);
}
