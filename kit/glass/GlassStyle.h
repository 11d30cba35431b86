#pragma once

#include <QProxyStyle>

// The application's widget style once the glass look applies. Over Fusion (the Linux default) it draws
// the edges of check boxes, radio buttons, fields, push buttons, pop-up menus and sliders in the
// palette's Mid role: Fusion darkens the window colour for them, which leaves them invisible on a dark
// window. Keyboard focus keeps Fusion's own highlighted edge; any other base style draws unchanged.
class GlassStyle final : public QProxyStyle {
    Q_OBJECT

public:
    // Over the desktop's style.
    GlassStyle() = default;

    // The edge colour of a control in `option`'s palette and state.
    static QColor edge(const QStyleOption& option);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;

private:
    bool overFusion() const;
};
