/*
 * Draws a row of equally wide text segments, at most one of them chosen, and lets the user pick
 * with a left click or the Left and Right keys. Both kinds of input go through choose, which
 * stores the index and then emits activated; setCurrentIndex called directly changes the choice
 * without that signal. Painting, hit testing and the size hint all derive from segmentWidth, so
 * what is drawn and what is clickable stay aligned.
 */
#include "GlassSegmented.h"

#include "GlassShape.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

constexpr int kPadX = 12;
constexpr int kPadY = 4;
constexpr qreal kRadius = 7;

} // namespace

GlassSegmented::GlassSegmented(QWidget* parent)
    : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void GlassSegmented::setOptions(const QStringList& titles) {
    if (titles == m_options) return;
    m_options = titles;
    // A choice is kept by position, not by title: index 1 survives a new list of two or more,
    // while a shorter list resets it to -1, meaning none.
    if (m_current >= m_options.size()) m_current = -1;
    updateGeometry();
    update();
}

void GlassSegmented::setCurrentIndex(int index) {
    const int next = (index >= 0 && index < m_options.size()) ? index : -1;
    if (next == m_current) return;
    m_current = next;
    update();
}

int GlassSegmented::segmentWidth() const {
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString& title : m_options)
        widest = std::max(widest, metrics.horizontalAdvance(title));
    // The widest title sets the width for all: at 40 pixels each segment takes 40 + 2 * 12 = 64,
    // and three take 192.
    return widest + 2 * kPadX;
}

QRect GlassSegmented::segmentRect(int index) const {
    const int w = segmentWidth();
    return {index * w, 0, w, height()};
}

QSize GlassSegmented::sizeHint() const {
    // An empty list is sized as one segment, so the hint never falls to zero segments.
    return {segmentWidth() * static_cast<int>(std::max<qsizetype>(m_options.size(), 1)),
            fontMetrics().height() + 2 * kPadY};
}

void GlassSegmented::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(GlassShape::roundedRect(kRadius).path(rect()), pal.color(QPalette::Button));
    painter.strokePath(GlassShape::roundedRect(kRadius - 0.5).path(track), QPen(pal.color(QPalette::Mid), 1));
    for (int i = 0; i < m_options.size(); ++i) {
        const QRect segment = segmentRect(i);
        if (i == m_current) {
            const QRectF chosen = QRectF(segment).adjusted(2, 2, -2, -2);
            const GlassShape knob = GlassShape::roundedRect(kRadius - 2);
            painter.fillPath(knob.path(chosen), pal.color(QPalette::Base));
            painter.strokePath(knob.path(chosen, 0.5), QPen(pal.color(QPalette::Mid), 1));
        } else if (i > 0 && i - 1 != m_current) {
            // A divider stands only between two unchosen segments: with index 1 chosen out of
            // four, only segment 3 draws one at its left edge.
            painter.setPen(QPen(pal.color(QPalette::Mid), 1));
            painter.drawLine(QPointF(segment.left() + 0.5, segment.top() + 5),
                             QPointF(segment.left() + 0.5, segment.bottom() - 4));
        }
        painter.setPen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        painter.drawText(segment, Qt::AlignCenter | Qt::TextSingleLine, m_options.at(i));
    }
    if (hasFocus()) {
        painter.setPen(QPen(pal.color(QPalette::Highlight), 1.5));
        painter.drawPath(GlassShape::roundedRect(kRadius).path(rect(), 0.75));
    }
}

void GlassSegmented::choose(int index) {
    if (index < 0 || index >= m_options.size()) return;
    setCurrentIndex(index);
    // Emitted even when the index did not change, as on a click on the chosen segment or Left at
    // index 0.
    emit activated(index);
}

void GlassSegmented::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    for (int i = 0; i < m_options.size(); ++i)
        if (segmentRect(i).contains(event->position().toPoint())) choose(i);
}

void GlassSegmented::keyPressEvent(QKeyEvent* event) {
    // With nothing chosen (-1), either key picks index 0; with no options, choose rejects the
    // result.
    if (event->key() == Qt::Key_Left)
        choose(std::max(0, m_current - 1));
    else if (event->key() == Qt::Key_Right)
        choose(std::min(static_cast<int>(m_options.size()) - 1, m_current + 1));
    else
        QWidget::keyPressEvent(event);
}
