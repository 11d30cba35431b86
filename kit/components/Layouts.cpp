/*
 * Empties layouts, and lays children out in a row that wraps. In the row, place() does the
 * arithmetic for both heightForWidth(), which only measures, and setGeometry(), which also moves
 * the children, so the height announced for a width matches the height used.
 */
#include "kit/components/Layouts.h"

#include <QWidget>

#include <algorithm>

namespace LMLayout {

void clear(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        // A nested layout is its own item, so the delete below destroys it. It is emptied first
        // because a layout does not delete the widgets it manages.
        if (QLayout* inner = item->layout()) clear(inner);
        delete item;
    }
}

QSizePolicy wrapping(QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical) {
    QSizePolicy policy(horizontal, vertical);
    policy.setHeightForWidth(true);
    return policy;
}

} // namespace LMLayout

LMWrapRow::LMWrapRow(int spacing, QWidget* parent)
    : QLayout(parent)
    , m_gap(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

LMWrapRow::~LMWrapRow() {
    qDeleteAll(m_items);
}

void LMWrapRow::addItem(QLayoutItem* item) {
    m_items << item;
}

QLayoutItem* LMWrapRow::takeAt(int index) {
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

QSize LMWrapRow::sizeHint() const {
    // Without an offered width: all on one line.
    int width = 0;
    int height = 0;
    for (const QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        // A gap goes only between children: widths 40 and 30 with a gap of 10 give 80.
        width += (width > 0 ? m_gap : 0) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    return {width, height};
}

QSize LMWrapRow::minimumSize() const {
    QSize size;
    for (const QLayoutItem* item : m_items)
        size = size.expandedTo(item->sizeHint());
    return size;
}

int LMWrapRow::heightForWidth(int width) const {
    return place(QRect(0, 0, width, 0), false);
}

void LMWrapRow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    place(rect, true);
}

int LMWrapRow::place(const QRect& rect, bool apply) const {
    int x = rect.x();
    int y = rect.y();
    int line = 0;
    for (QLayoutItem* item : m_items) {
        if (item->isEmpty()) continue;
        // QRect::right() is x + width - 1, hence the + 1 in the test. In a rect 100 wide with a
        // gap of 10, children 40, 40 and 30 wide would start at 0, 50 and 100; the third would end
        // at 130, so it opens a new line.
        const QSize size = item->sizeHint();
        // The first child of a line stays on it, however wide.
        if (x > rect.x() && x + size.width() > rect.right() + 1) {
            x = rect.x();
            y += line + m_gap;
            line = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), size));
        x += size.width() + m_gap;
        line = std::max(line, size.height());
    }
    return y + line - rect.y();
}
