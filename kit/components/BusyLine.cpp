/*
 * Shows a running job or its failure as a capsule with a mark, a text and two links. The start
 * time, error and limits given to the constructor are combined with the clock's current time in
 * form(), which refresh(), colour() and both paint methods ask afresh instead of keeping a copy. A
 * one-second timer calls refresh() to renew the text, links and accessible name, while the mark
 * repaints itself on a faster timer of its own.
 */
#include "kit/components/BusyLine.h"

#include "kit/components/Components.h"
#include "kit/glass/GlassPalette.h"
#include "platform/Clock.h"
#include "platform/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The warning symbol, or a small spinner, in the line's colour.
class Mark final : public QWidget {
public:
    // The line is borrowed, not owned. Adding the mark to the line's layout makes the line its
    // parent, so the mark is deleted with it.
    explicit Mark(const LMBusyLine* line)
        : m_line(line) {
        setFixedSize(12, 12);
        // Whole-number division makes this 66 ms, about 15 frames a second.
        m_spin = Clock::shared().after(
            std::chrono::milliseconds(1000 / 15), [this] { update(); }, Clock::Repeat::repeating);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const LMBusyLineForm form = m_line->form();
        if (form.warning) {
            // The image is asked for in device pixels and drawn into the logical rectangle: at a
            // ratio of 2 a 24-pixel image fills the 12-point mark and stays sharp.
            painter.drawImage(QRectF(rect()), Symbols::image(QStringLiteral("exclamationmark.triangle.fill"),
                                                             size() * devicePixelRatio(), m_line->colour()));
            return;
        }
        // With motion off the time is fixed at 0, so each repaint draws the arc at the same angle.
        LMWorking::draw(QStringLiteral("arc"), LMWorking::still() ? 0 : LMWorking::now(), painter,
                        QSizeF(size()), m_line->colour());
    }

private:
    const LMBusyLine* m_line;
    std::unique_ptr<ClockTimer> m_spin;
};

// The href is there only so that QLabel reports a click or key press through linkActivated. The
// title is escaped because the label reads it as markup. `owner` is the connection's context, so
// the action is not called after the owner is gone. The label has no parent until the caller puts
// it into a layout.
QLabel* link(const QString& title, std::function<void()> action, QWidget* owner) {
    auto* label = new QLabel(QStringLiteral("<a href=\"#\">%1</a>").arg(title.toHtmlEscaped()));
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    QObject::connect(label, &QLabel::linkActivated, owner, [action = std::move(action)] {
        if (action) action();
    });
    return label;
}

} // namespace

LMBusyLine::LMBusyLine(std::optional<QDateTime> since, std::optional<LMBusyProblem> error,
                       LMBusyLimits limits, std::function<void()> onRetry, std::function<void()> onCancel,
                       QWidget* parent)
    : QWidget(parent)
    , m_since(std::move(since))
    , m_error(std::move(error))
    , m_limits(limits)
    , m_onRetry(std::move(onRetry))
    , m_onCancel(std::move(onCancel)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 3, 8, 3);
    row->setSpacing(6);
    m_icon = new Mark(this);
    m_text = new QLabel;
    // The error may be a server's own words.
    m_text->setTextFormat(Qt::PlainText);
    m_retry = link(
        LMBusy::t(QStringLiteral("retry")),
        [this] {
            if (m_onRetry) m_onRetry();
        },
        this);
    m_cancel = link(
        LMBusy::t(QStringLiteral("cancel")),
        [this] {
            if (m_onCancel) m_onCancel();
        },
        this);
    QFont small = font();
    small.setPointSizeF(10);
    for (QLabel* l : {m_text, m_retry, m_cancel})
        l->setFont(small);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    row->addWidget(m_text, 1);
    row->addWidget(m_retry);
    row->addWidget(m_cancel);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // Must follow the addWidget() calls: the labels have no parent before them, and
    // setVisible(true) on a parentless label would open it as a window of its own.
    refresh();
    m_tick = Clock::shared().after(
        1s, [this] { refresh(); }, Clock::Repeat::repeating);
}

LMBusyLine::~LMBusyLine() = default;

LMBusyLineForm LMBusyLine::form() const {
    return LMBusyLineForm::make(m_since, m_error, m_limits, Clock::shared().now(), bool(m_onRetry),
                                bool(m_onCancel));
}

QColor LMBusyLine::colour() const {
    switch (form().tone) {
    case LMBusyLineForm::Tone::failed:
    case LMBusyLineForm::Tone::stuck:
        return QColor(0xFF, 0x3B, 0x30);
    case LMBusyLineForm::Tone::slow:
        return QColor(0xFF, 0x95, 0x00);
    case LMBusyLineForm::Tone::plain:
        break;
    }
    return palette().color(QPalette::PlaceholderText);
}

void LMBusyLine::refresh() {
    const LMBusyLineForm f = form();
    const QColor c = colour();
    const bool coloured = f.tone != LMBusyLineForm::Tone::plain;
    QPalette p = m_text->palette();
    // A plain line keeps the normal text colour, slightly faded; the placeholder colour that
    // colour() returns then tints only the capsule and the mark.
    p.setColor(QPalette::WindowText, coloured ? c : withAlpha(palette().color(QPalette::WindowText), 0.85));
    m_text->setPalette(p);
    // The text is cut at a fixed 600 pixels whatever the line's width, so a long error cannot
    // stretch the row without limit.
    const QString elided = m_text->fontMetrics().elidedText(f.text, Qt::ElideRight, 600);
    m_text->setText(elided);
    m_retry->setVisible(f.retry);
    m_cancel->setVisible(f.cancel);
    setAccessibleName(f.accessible);
    m_icon->update();
    update();
}

void LMBusyLine::paintEvent(QPaintEvent*) {
    const LMBusyLineForm f = form();
    const QColor c = colour();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is 0.5 wide and centred on the outline, so an inset of 0.25 keeps its outer half
    // inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    painter.setPen(QPen(withAlpha(c, 0.22), 0.5));
    painter.setBrush(withAlpha(c, f.fill));
    painter.drawRoundedRect(r, r.height() / 2, r.height() / 2);
}
