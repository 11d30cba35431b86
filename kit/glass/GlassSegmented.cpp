/*
 * Draws a row of equal-width segments, lets a person choose one by mouse or arrow keys, and
 * describes the row to assistive tools. Input goes through choose(), which updates the index and
 * then emits activated; setCurrentIndex() called from code changes the index silently. Painting,
 * hit testing and the accessible rectangles all rely on segmentRect(), so they agree on where a
 * segment lies. The accessible classes keep no copy of the options or the choice but read them
 * from the control on each query.
 */
#include "kit/glass/GlassSegmented.h"

#include "kit/glass/GlassShape.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace {

// Space on each side of a title; the widest title plus twice this gives the width of every
// segment.
constexpr int kPadX = 12;
constexpr int kPadY = 4;
constexpr qreal kRadius = 7;

// One segment, as a radio button of the group.
class SegmentAccessible final : public QAccessibleInterface {
public:
    SegmentAccessible(GlassSegmented* control, int index)
        : m_control(control)
        , m_index(index) {}

    // A segment object can outlive its option: after the list shrinks from 3 to 2, the one with
    // index 2 reports itself invalid, and it becomes valid again if the list grows back.
    bool isValid() const override { return m_control && m_index < m_control->options().size(); }
    // A segment has no QObject behind it, so Qt cannot find or delete its interface through one;
    // the group registers and deletes it instead.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        const QAccessibleInterface* group = parent();
        return group ? group->window() : nullptr;
    }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_control); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::RadioButton; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name && isValid() ? m_control->options().at(m_index) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    // Accessibility expects screen coordinates, so the top-left corner is mapped while the size
    // stays as it is.
    QRect rect() const override {
        if (!isValid()) return {};
        const QRect r = m_control->segmentRect(m_index);
        return {m_control->mapToGlobal(r.topLeft()), r.size()};
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.checkable = true;
        s.checked = isValid() && m_control->currentIndex() == m_index;
        s.disabled = !isValid() || !m_control->isEnabled();
        s.invisible = !isValid() || !m_control->isVisible();
        return s;
    }

private:
    // Becomes null when the control is destroyed, which isValid() checks before any other access.
    QPointer<GlassSegmented> m_control;
    int m_index;
};

// The group's interface, which creates segment interfaces on demand and owns them through their
// ids.
class SegmentedAccessible final : public QAccessibleWidget {
public:
    explicit SegmentedAccessible(GlassSegmented* control)
        : QAccessibleWidget(control, QAccessible::Grouping) {}
    // Registered interfaces stay in Qt's accessibility cache until they are deleted by id, so the
    // group removes those it created.
    ~SegmentedAccessible() override {
        for (const QAccessible::Id id : std::as_const(m_children))
            QAccessible::deleteAccessibleInterface(id);
    }

    int childCount() const override { return static_cast<int>(control()->options().size()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        // Each index is registered once and then reused, so repeated calls return the same
        // pointer; indexOfChild() compares pointers and depends on this.
        if (!m_children.contains(index)) {
            auto* segment = new SegmentAccessible(control(), index);
            m_children.insert(index, QAccessible::registerAccessibleInterface(segment));
        }
        return QAccessible::accessibleInterface(m_children.value(index));
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int i = 0; i < childCount(); ++i)
            if (this->child(i) == child) return i;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint local = control()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < childCount(); ++i)
            if (control()->segmentRect(i).contains(local)) return child(i);
        return nullptr;
    }
    // The chosen option, for tools that read a group's value.
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) {
            const int i = control()->currentIndex();
            return i >= 0 ? control()->options().at(i) : QString();
        }
        return QAccessibleWidget::text(t);
    }

private:
    // The cast holds because only segmentedFactory creates this object, and it does so for a
    // GlassSegmented.
    GlassSegmented* control() const { return static_cast<GlassSegmented*>(widget()); }

    mutable QHash<int, QAccessible::Id> m_children;
};

// Returning null for other classes lets Qt go on to its remaining factories.
QAccessibleInterface* segmentedFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("GlassSegmented") && object && object->isWidgetType())
        return new SegmentedAccessible(static_cast<GlassSegmented*>(object));
    return nullptr;
}

} // namespace

GlassSegmented::GlassSegmented(QWidget* parent)
    : QWidget(parent) {
    // The static initialiser runs once per process, so further controls do not install the factory
    // again.
    [[maybe_unused]] static const bool registered = [] {
        QAccessible::installFactory(segmentedFactory);
        return true;
    }();
    // A click chooses a segment without moving the focus; Tab brings it here.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The chosen position is kept, not the chosen title: with index 2 selected, a new list of two
// titles clears the choice to -1, while a list of three keeps 2. No signal is emitted, so callers
// set the index afterwards if the order changed.
void GlassSegmented::setOptions(const QStringList& titles) {
    if (titles == m_options) return;
    m_options = titles;
    if (m_current >= m_options.size()) m_current = -1;
    updateGeometry();
    update();
}

void GlassSegmented::setCurrentIndex(int index) {
    // Anything outside the list is stored as -1, so m_current is either -1 or a valid index.
    const int next = (index >= 0 && index < m_options.size()) ? index : -1;
    if (next == m_current) return;
    // The new index is stored before the events below, because a tool that receives one may ask
    // for the state at once.
    const int previous = std::exchange(m_current, next);
    update();
    if (QAccessible::isActive()) {
        QAccessibleInterface* group = QAccessible::queryAccessibleInterface(this);
        // Two segments change, the one left and the one entered, and each gets its own event; -1
        // on either side is skipped.
        for (const int i : {previous, next}) {
            if (i < 0 || !group || !group->child(i)) continue;
            QAccessible::State changed;
            // In this event the flag says which state bit changed, not its new value, so it is
            // true for the deselected segment too.
            changed.checked = true;
            QAccessibleStateChangeEvent event(group->child(i), changed);
            QAccessible::updateAccessibility(&event);
        }
    }
}

// Every segment is as wide as the widest title needs: with titles of 40 and 60 pixels, each gets
// 60 + 2 * 12 = 84.
int GlassSegmented::segmentWidth() const {
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString& title : m_options)
        widest = std::max(widest, metrics.horizontalAdvance(title));
    return widest + 2 * kPadX;
}

// The index is not checked here. At a width of 84, segment 2 starts at x = 168 and spans the full
// height.
QRect GlassSegmented::segmentRect(int index) const {
    const int w = segmentWidth();
    return {index * w, 0, w, height()};
}

QSize GlassSegmented::sizeHint() const {
    // An empty control still asks for the width of one segment, which is then just the padding, 24
    // pixels.
    return {segmentWidth() * static_cast<int>(std::max<qsizetype>(m_options.size(), 1)),
            fontMetrics().height() + 2 * kPadY};
}

void GlassSegmented::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    // Half a pixel inwards puts the one-pixel outline on pixel centres and keeps it inside the
    // widget.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(GlassShape::roundedRect(kRadius).path(rect()), pal.color(QPalette::Button));
    painter.strokePath(GlassShape::roundedRect(kRadius - 0.5).path(track), QPen(pal.color(QPalette::Mid), 1));
    // A divider is drawn at a segment's left edge only between two unchosen neighbours. With four
    // segments and 1 chosen, the edges of 1 and 2 are skipped and only the one before 3 appears.
    for (int i = 0; i < m_options.size(); ++i) {
        const QRect segment = segmentRect(i);
        if (i == m_current) {
            const QRectF chosen = QRectF(segment).adjusted(2, 2, -2, -2);
            const GlassShape knob = GlassShape::roundedRect(kRadius - 2);
            painter.fillPath(knob.path(chosen), pal.color(QPalette::Base));
            painter.strokePath(knob.path(chosen, 0.5), QPen(pal.color(QPalette::Mid), 1));
        } else if (i > 0 && i - 1 != m_current) {
            painter.setPen(QPen(pal.color(QPalette::Mid), 1));
            painter.drawLine(QPointF(segment.left() + 0.5, segment.top() + 5),
                             QPointF(segment.left() + 0.5, segment.bottom() - 4));
        }
        painter.setPen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        painter.drawText(segment, Qt::AlignCenter | Qt::TextSingleLine, m_options.at(i));
    }
    // Painted last so that the segments do not cover the ring.
    if (showsFocus()) {
        painter.setPen(QPen(pal.color(QPalette::Highlight), 1.5));
        painter.drawPath(GlassShape::roundedRect(kRadius).path(rect(), 0.75));
    }
}

bool GlassSegmented::showsFocus() const {
    return m_focus.shows(*this);
}

void GlassSegmented::focusInEvent(QFocusEvent* event) {
    // The focus reason comes only with this event, so it is passed on here for showsFocus() to use
    // when painting.
    m_focus.focusIn(*this, event->reason());
    QWidget::focusInEvent(event);
}

// The index is updated before the signal, so slots already see the new currentIndex(). Choosing
// the current segment again still emits activated.
void GlassSegmented::choose(int index) {
    if (index < 0 || index >= m_options.size()) return;
    setCurrentIndex(index);
    emit activated(index);
}

void GlassSegmented::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // Segment rectangles share no pixels, so a point matches at most one; a press outside them all
    // chooses nothing.
    for (int i = 0; i < m_options.size(); ++i)
        if (segmentRect(i).contains(event->position().toPoint())) choose(i);
}

// The ends clamp rather than wrap. With nothing chosen (-1), both arrows pick segment 0. In an
// empty control Left yields 0 and Right yields -1, and choose() rejects both.
void GlassSegmented::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Left)
        choose(std::max(0, m_current - 1));
    else if (event->key() == Qt::Key_Right)
        choose(std::min(static_cast<int>(m_options.size()) - 1, m_current + 1));
    else
        QWidget::keyPressEvent(event);
}
