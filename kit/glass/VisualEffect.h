#pragma once

#include "kit/glass/GlassPalette.h"

#include <QWidget>

// The place where the desktop's material (a blur of what lies behind) would show. Linux compositors give
// applications no such material, so the view paints a solid stand-in: behind the window there is only
// the window colour to show; within the window the content beneath shows through unchanged.
class VisualEffect final : public QWidget {
    Q_OBJECT

public:
    enum class Material { underWindowBackground = 21 };
    enum class Blending { behindWindow = 0, withinWindow = 1 };

    explicit VisualEffect(Material material = Material::underWindowBackground,
                          Blending blending = Blending::behindWindow, QWidget* parent = nullptr);

    Material material() const { return m_material; }
    Blending blending() const { return m_blending; }
    void setMaterial(Material material);
    void setBlending(Blending blending);

    // Paints the stand-in over `rect`.
    static void paint(QPainter& painter, const QRectF& rect, ColorScheme scheme, Blending blending);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Material m_material;
    Blending m_blending;
};
