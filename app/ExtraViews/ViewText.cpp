/*
 * Makes the text labels of the views and keeps their ink matched to the palette in force. An
 * InkLabel computes its colour from its current palette and writes it back as the window text
 * colour, repeating this whenever the palette or style changes. The ViewText functions build ready
 * labels on top of it, setting fonts and wrapping.
 */
#include "ExtraViews/ViewText.h"

#include "GlassPalette.h"
#include "Palette.h"

#include <QEvent>

InkLabel::InkLabel(Ink ink, const QString& text, QWidget* parent)
    : QLabel(text, parent)
    , m_ink(ink) {
    refresh();
}

QColor InkLabel::colour(Ink ink, const QPalette& palette) {
    const bool dark = GlassPalette::scheme(palette) == ColorScheme::dark;
    switch (ink) {
    case Ink::secondary:
        return LMInk(LMHierarchy::secondary).foreground({.dark = dark}, palette);
    case Ink::failure:
        return LMPaletteBox::shared().palette(dark).bad.color();
    case Ink::primary:
        break;
    }
    return palette.color(QPalette::WindowText);
}

void InkLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) refresh();
}

void InkLabel::refresh() {
    // A primary label keeps the palette it inherits. For the others the flag stops the nested
    // changeEvent from entering refresh() again without end.
    if (m_refreshing || m_ink == Ink::primary) return;
    // Setting the palette sends a palette change of its own.
    m_refreshing = true;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour(m_ink, p));
    setPalette(p);
    m_refreshing = false;
}

namespace ViewText {

QLabel* title(const QString& text, int pointSize) {
    auto* label = new QLabel(text);
    QFont f = label->font();
    f.setPointSize(pointSize);
    f.setBold(true);
    label->setFont(f);
    return label;
}

InkLabel* secondary(const QString& text, bool small) {
    auto* label = new InkLabel(InkLabel::Ink::secondary, text);
    label->setWordWrap(true);
    if (small) label->setFont(captionFont(label->font()));
    return label;
}

InkLabel* failure() {
    auto* label = new InkLabel(InkLabel::Ink::failure);
    label->setFont(captionFont(label->font()));
    label->setWordWrap(true);
    label->hide();
    return label;
}

QLabel* headline(const QString& text) {
    auto* label = new QLabel(text);
    QFont f = label->font();
    f.setWeight(QFont::DemiBold);
    label->setFont(f);
    return label;
}

QFont captionFont(const QFont& base) {
    QFont f = base;
    // Takes 1.5 points off but stays at 7 or above: 13 gives 11.5, while 8 would give 6.5 and
    // becomes 7.
    f.setPointSizeF(qMax(7.0, base.pointSizeF() - 1.5));
    return f;
}

} // namespace ViewText
