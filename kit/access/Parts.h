#pragma once

#include "kit/access/Access.h"

#include <QLabel>
#include <QWidget>

class QAbstractButton;
class QHBoxLayout;

// Small pieces of the permission views that the kit's shared components do not cover: texts, symbols,
// state badges and the first-run window's plain rounded box.
namespace LMAccessParts {

QColor accent(bool dark);
QColor dim(bool dark);
QColor faint(bool dark);
QColor good(bool dark);
QColor warn(bool dark);
QColor bad(bool dark);

// Text in points at a weight and colour; wrapping ones take their full height.
QLabel* text(const QString& text, double points, QFont::Weight weight = QFont::Normal,
             const QColor& colour = QColor(), bool wrap = false);
// One line in the same look as `text` that ends in "…" when the row is short of room.
QLabel* elided(const QString& text, double points, QFont::Weight weight = QFont::Normal,
               const QColor& colour = {});
// A symbol of the bundled set, `points` high, in `colour`, centred in a box `width` wide.
QLabel* symbol(const QString& name, double points, const QColor& colour, int width = 0);
// A symbol beside a text, both in `colour`.
QWidget* label(const QString& symbolName, const QString& text, const QColor& colour, double points);
// The state's badge: its word and symbol in its colour, at least 96 wide.
QWidget* badge(LMAccessState state, bool dark);
// A small indicator of work going on.
QWidget* spinner();
// The widget's text colour, faint: for dividers and panel washes.
QColor wash(const QWidget* widget, double opacity);
QWidget* divider(int leading, const QColor& colour);
// A rounded box that fills itself with a colour, without the kit panel's border and highlight.
class Box : public QWidget {
public:
    Box(QColor fill, double radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    double m_radius;
};

} // namespace LMAccessParts
