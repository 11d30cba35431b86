/*
 * Gives the scrolled content its size by hand and carries the scroll position across content
 * changes. A new widget and a change in place both run `fit` before `restore`, because the bar's
 * range follows the content's height. A resize of the area only runs `fit`.
 */
#include "kit/menushell/MenuScroller.h"

#include "kit/menubar/PanelRules.h"

#include <QScrollBar>

#include <algorithm>

LMMenuScroller::LMMenuScroller(QWidget* parent)
    : QScrollArea(parent) {
    setObjectName(QStringLiteral("menuScroller"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setWidgetResizable(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setContentsMargins(0, 0, 0, 0);
}

double LMMenuScroller::offset() const {
    return verticalScrollBar()->value();
}

void LMMenuScroller::setContent(QWidget* content) {
    const double before = offset();
    // The offset is read above because `setWidget` puts the bar back to 0. On the first call there
    // is no old widget, and deleting null does nothing.
    delete takeWidget();
    content->setAutoFillBackground(false);
    setWidget(content);
    fit();
    restore(before);
}

void LMMenuScroller::hold() {
    m_held = offset();
}

void LMMenuScroller::refit() {
    fit();
    restore(m_held);
}

void LMMenuScroller::restore(double before) {
    QWidget* content = widget();
    if (!content) return;
    const double documentHeight = content->height();
    const double clipHeight = isVisible() ? viewport()->height() : maximumViewportSize().height();
    // No value leaves the bar alone; a fraction is cut, so 41.7 becomes 41.
    if (const std::optional<double> y =
            LMPanelRules::restoredOffset(before, documentHeight, clipHeight, offset()))
        verticalScrollBar()->setValue(int(*y));
}

void LMMenuScroller::fit() {
    QWidget* content = widget();
    if (!content || m_laying) return;
    // Resizing the content can show or hide the bar and so bring a resize event back into `fit`;
    // the flag ends that nested call.
    m_laying = true;
    // A viewport that was never laid out still has its default size: the area's own room counts then.
    const int clip = isVisible() ? viewport()->width() : maximumViewportSize().width();
    const int w = int(LMPanelRules::rowsWidth(clip, width()));
    const int natural =
        content->hasHeightForWidth() ? content->heightForWidth(w) : content->sizeHint().height();
    // The larger height wins: 80 natural with a minimum of 120 gives 120, and -1 for both gives 1.
    const int h = std::clamp(std::max(natural, content->minimumSizeHint().height()), 1, 100000);
    if (content->width() != w || content->height() != h) content->resize(w, h);
    m_laying = false;
}

void LMMenuScroller::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    fit();
}
