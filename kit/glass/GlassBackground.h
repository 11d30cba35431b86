#pragma once

#include "kit/glass/GlassPalette.h"
#include "kit/glass/GlassShape.h"
#include "kit/glass/GlassZone.h"

#include <QColor>
#include <QWidget>

#include <optional>

class GlassLook;
class GlassShadow;

// What a glass surface draws, bottom to top, and its shadow.
struct GlassLayers {
    // The desktop material behind the fill; Linux has none, so what lies behind shows through the fill.
    bool material = false;
    QColor fill;
    // Design 2: a gradient from this colour at the top edge to nothing at the centre.
    std::optional<QColor> gloss;
    QColor outline;
    // Design 1: the top edge's line, fading out by 12 % of the height.
    std::optional<QColor> edgeHighlight;
    QColor shadowColor;
    qreal shadowRadius = 0;
    qreal shadowY = 0;
};

// The glass background of a panel or card. It is also a container: give it a layout and content.
class GlassBackground final : public QWidget {
    Q_OBJECT

public:
    GlassBackground(GlassZone zone, GlassShape shape, bool shadow = true, QWidget* parent = nullptr);

    GlassZone zone() const { return m_zone; }
    GlassShape shape() const { return m_shape; }
    bool hasShadow() const { return m_shadow; }

    static GlassLayers layers(const GlassLook& look, ColorScheme scheme, GlassZone zone, bool shadow);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    const GlassZone m_zone;
    const GlassShape m_shape;
    const bool m_shadow;
    GlassShadow* m_effect;
};

// The corner radius of a glass card: the one given, else 16 for design 2 and 14 otherwise.
qreal glassCardRadius(std::optional<qreal> radius, int design);

// Puts `content` on a new glass card of `zone` and returns the card; lay the card out where the content
// would have gone. The radius is settled now, from the design in force.
GlassBackground* glassCard(QWidget* content, std::optional<qreal> radius = std::nullopt,
                           GlassZone zone = GlassZone::cards, bool shadow = true);
