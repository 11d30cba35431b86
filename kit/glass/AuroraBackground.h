#pragma once

#include "kit/glass/GlassPalette.h"

#include <QColor>
#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include <array>

class GlassLook;

// What the aurora draws, bottom to top.
struct AuroraLayers {
    struct Glow {
        QColor color;   // at the centre; it fades to nothing at the end radius
        QPointF center; // unit point of the view's bounds
        qreal radius = 0;
    };

    // The behind-window material (drawn as its stand-in) shows only while the window has glass.
    bool visualEffect = false;
    QColor base;
    std::array<Glow, 3> glows;
    QColor veil;
};

// The softly lit background that fills a window: a base colour, three coloured glows and the veil.
// Put the window's content inside it (it takes a layout like any widget).
class AuroraBackground final : public QWidget {
    Q_OBJECT

public:
    explicit AuroraBackground(QWidget* parent = nullptr);

    static AuroraLayers layers(const GlassLook& look, ColorScheme scheme, QSizeF size);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
};
