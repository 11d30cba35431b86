#pragma once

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
    qreal shadowRadius = 10;
    QPointF shadowOffset{0, 4};
};

// `color` with `brightness` added to each channel, then its saturation scaled by `saturation`
// around its luminance (1 leaves it, 0 makes it grey).
QColor adjustColor(const QColor& color, qreal brightness, qreal saturation);

// The main button of a glass view: white semibold label on the accent gradient.
class AccentButton final : public QPushButton {
    Q_OBJECT

public:
    explicit AccentButton(const QString& text, QWidget* parent = nullptr);

    static AccentLayers layers(const GlassLook& look, bool enabled, bool pressed);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void refresh();
    QFont labelFont() const;

    GlassShadow* m_effect;
};
