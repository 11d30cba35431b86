#include "kit/glass/GlassStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

bool GlassStyle::overFusion() const {
    return baseStyle()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) == 0;
}

QColor GlassStyle::edge(const QStyleOption& option) {
    const QPalette::ColorGroup group = option.state & State_Enabled ? QPalette::Active : QPalette::Disabled;
    return option.palette.color(group, QPalette::Mid);
}

void GlassStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    // Fusion's focus frame lays a light wash over the item; on a chosen item it is only an outline, in
    // the chosen item's text colour, so that the text keeps its contrast with the selection under it.
    if (element == PE_FrameFocusRect && option && (option->state & State_Item) &&
        (option->state & State_Selected) && overFusion()) {
        if (!(option->state & State_KeyboardFocusChange)) return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(option->palette.color(QPalette::HighlightedText), 1));
        painter->drawRoundedRect(QRectF(option->rect).adjusted(1.5, 1.5, -1.5, -1.5), 2, 2);
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (!option || !overFusion()) return;
    // Fusion's own highlighted edge stays while the focus shows.
    const bool focusShown = (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange);
    const QRectF r = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
    // The outlines Fusion strokes, again in the edge colour.
    QPainterPath outline;
    qreal width = 1;
    switch (element) {
    case PE_IndicatorCheckBox:
        if (!focusShown) outline.addRect(r);
        break;
    case PE_IndicatorRadioButton:
        if (!focusShown) {
            const QRect box = option->rect;
            const QPointF centre = QPointF(box.center()) + QPointF(1, 1);
            const qreal radius = (box.width() + (box.width() + 1) % 2) / 2.0 - 1;
            outline.addEllipse(centre, radius, radius);
            // A little wider than a pixel, so the curve keeps the edge colour where it crosses pixels.
            width = 1.25;
        }
        break;
    case PE_FrameLineEdit:
        // A field shows its focus at once, whatever brought it.
        if (!(option->state & State_HasFocus)) outline.addRoundedRect(r, 2, 2);
        break;
    case PE_PanelButtonCommand: {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        const bool flat = button && (button->features & QStyleOptionButton::Flat);
        const bool isDefault = button && (button->features & QStyleOptionButton::DefaultButton) &&
                               (option->state & State_Enabled);
        if (!flat && !focusShown && !isDefault) outline.addRoundedRect(r, 2, 2);
        break;
    }
    default:
        break;
    }
    if (outline.isEmpty()) return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->strokePath(outline, QPen(edge(*option), width));
    painter->restore();
}

void GlassStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                    QPainter* painter, const QWidget* widget) const {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    const auto* slider = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_Slider || !slider || !overFusion()) return;
    // Fusion's own highlighted edge stays while the focus shows.
    if ((option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange)) return;
    const QRect groove = subControlRect(CC_Slider, option, SC_SliderGroove, widget);
    const QRect handle = subControlRect(CC_Slider, option, SC_SliderHandle, widget);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(edge(*option), 1));
    if ((option->subControls & SC_SliderGroove) && groove.isValid()) {
        // Only the part of the track the value has not filled: the filled part has its own colour.
        const bool horizontal = slider->orientation == Qt::Horizontal;
        QRect empty = groove;
        if (horizontal && !slider->upsideDown)
            empty.setLeft(handle.center().x());
        else if (horizontal)
            empty.setRight(handle.center().x());
        else if (!slider->upsideDown)
            empty.setTop(handle.center().y());
        else
            empty.setBottom(handle.center().y());
        painter->save();
        painter->setClipRect(empty);
        painter->drawRoundedRect(QRectF(groove).adjusted(1.5, 1.5, -1.5, -1.5), 1, 1);
        painter->restore();
    }
    if (option->subControls & SC_SliderHandle)
        painter->drawRoundedRect(QRectF(handle).adjusted(1.5, 1.5, -1.5, -1.5), 2, 2);
    painter->restore();
}
