/*
 * Builds the ready-made labels of the views without a parent, so each belongs to the caller until
 * a layout or parent takes it.
 */
#include "app/ui/ViewText.h"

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
    auto* label = new InkLabel(text, small ? ViewParts::TextStyle::caption : ViewParts::TextStyle::body,
                               ViewParts::Ink::secondary);
    label->setWordWrap(true);
    return label;
}

InkLabel* failure() {
    auto* label = new InkLabel(QString(), ViewParts::TextStyle::caption, ViewParts::Ink::red);
    label->setWordWrap(true);
    // Setting a text later does not show the label; the caller has to show and hide it.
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

} // namespace ViewText
