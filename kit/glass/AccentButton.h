#pragma once

#include "kit/glass/FocusVisible.h"

#include <QColor>
#include <QPointF>
#include <QPushButton>

#include <array>

class GlassLook;
class GlassShadow;

// What the accent button draws.
struct AccentLayers {
    QColor label;
    // Leading to trailing.
    std::array<QColor, 3> gradient;
    QColor border;
    QColor shadow;
    // The focus ring: a light core between dark edges, so some of it stands out on any accent.
    QColor focusEdge;
    QColor focusCore;
    qreal shadowRadius = 10;
    QPointF shadowOffset{0, 4};
};

// `color` with `brightness` added to each channel, then its saturation scaled by `saturation`
// around its luminance (1 leaves it, 0 makes it grey).
QColor adjustColor(const QColor& color, qreal brightness, qreal saturation);

// The main button of a glass view: a semibold label on the accent gradient, black or white, whichever
// reads better on the accent. Given less room than
// its label needs, it shrinks and elides the label; keyboard focus shows as a ring inside its edge.
class AccentButton final : public QPushButton {
    Q_OBJECT

public:
    explicit AccentButton(const QString& text, QWidget* parent = nullptr);

    static AccentLayers layers(const GlassLook& look, bool enabled, bool pressed);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The label as drawn at the button's width.
    QString shownText() const;
    // Whether the focus ring is drawn: the button has focus and it came from the keyboard.
    bool showsFocus() const;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void refresh();
    QFont labelFont() const;

    GlassShadow* m_effect;
    FocusVisible m_focus;
};
