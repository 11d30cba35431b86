/*
 * Builds small styled labels and buttons and paints a rounded ground; the labels and buttons come
 * back without a parent, so the caller must place them in a layout or own them.
 */
#include "kit/devices/ViewParts.h"

#include "kit/components/Components.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace LMDeviceParts {

QLabel* caption(const QString& text, double points, std::optional<QColor> color, bool bold, bool wrap) {
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPointSizeF(points);
    if (bold) font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setWordWrap(wrap);
    // HexArgb keeps the colour's alpha, which the default name format would drop. Without a
    // colour, the label keeps following the palette.
    if (color) label->setStyleSheet(QStringLiteral("color: %1;").arg(color->name(QColor::HexArgb)));
    return label;
}

QPushButton* pill(const QString& text, const QColor& color, std::function<void()> action, double fill,
                  double line, bool enabled) {
    auto* button = new QPushButton(text);
    QColor inside = color;
    inside.setAlphaF(fill);
    QColor edge = color;
    edge.setAlphaF(line);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 9px;"
                       " padding: 2px 7px; font-size: 9pt; font-weight: 600; }"
                       " QPushButton:disabled { color: palette(button-text); }")
            .arg(inside.name(QColor::HexArgb), edge.name(QColor::HexArgb)));
    button->setEnabled(enabled);
    // A pill that cannot be pressed is the same pill, faded whole: fill, outline and label.
    if (!enabled) {
        auto* fade = new QGraphicsOpacityEffect(button);
        fade->setOpacity(0.45);
        button->setGraphicsEffect(fade);
    }
    // With the button as context, the connection ends when the button is destroyed.
    QObject::connect(button, &QPushButton::clicked, button, std::move(action));
    return button;
}

void Ground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Text colour contrasts with the window in light and dark palettes alike, so one opacity
    // serves both.
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(m_opacity);
    painter.fillPath(lmRounded(rect(), 10), fill);
}

} // namespace LMDeviceParts
