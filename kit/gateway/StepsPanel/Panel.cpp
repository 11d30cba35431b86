/*
 * Draws a run as a widget and keeps its times moving. New states, timer ticks, clicks and changes
 * of look or palette all lead to redraw(), which builds a fresh model from the members and puts it
 * into widgets made once in the constructor. Step rows and log labels are kept by id or number and
 * changed in place, and the banner's buttons are rebuilt only when their list changes. Folding
 * animates the height of three boxes, which redraw() keeps open until the move ends. Presses go
 * back to the caller; the panel itself holds only the fold, the log switch and the snooze time.
 */
#include "kit/basics/Strings.h"
#include "kit/components/Components.h"
#include "kit/gateway/StepGlyphs.h"
#include "kit/gateway/StepsPanel.h"
#include "kit/look/Look.h"
#include "kit/look/Palette.h"
#include "platform/Clock.h"
#include "platform/Symbols.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <array>
#include <cmath>

using namespace std::chrono_literals;
using Act = LMStepsPanelModel::Action;

namespace LMStepsPanelParts {

// One line of text in pieces of their own font and colour, cut where it does not fit.
class Line final : public QWidget {
public:
    struct Piece {
        QString text;
        QFont font;
        QColor color;
    };
    explicit Line(Qt::TextElideMode mode, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_mode(mode) {
        // Takes the spare width of its row, so neighbours such as the percentage and the time stay
        // at the right.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    void set(std::vector<Piece> pieces) {
        m_pieces = std::move(pieces);
        // The size hint depends on the pieces, so the layout has to ask again; a repaint alone
        // would keep the old size.
        updateGeometry();
        update();
    }
    QString text() const {
        QString all;
        for (const Piece& p : m_pieces)
            all += p.text;
        return all;
    }
    QSize sizeHint() const override {
        double w = 0;
        double h = 0;
        for (const Piece& p : m_pieces) {
            const QFontMetricsF m(p.font);
            w += m.horizontalAdvance(p.text);
            h = std::max(h, m.height());
        }
        // Rounded up, since a fraction cut off would be enough to elide text that should just fit:
        // 50.7 becomes 51.
        return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
    }
    // The small minimum width lets the layout squeeze the line, which is then elided in painting;
    // with the full text as minimum, a long title would widen the whole panel.
    QSize minimumSizeHint() const override { return {10, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        double x = 0;
        const double room = width();
        for (const Piece& piece : m_pieces) {
            // Each piece gets the room the earlier ones left. At a width of 100, pieces of 80 and
            // 50 give the second one 20 to be cut to.
            if (x >= room) break;
            const QFontMetricsF m(piece.font);
            const QString shown = m.elidedText(piece.text, m_mode, room - x);
            p.setFont(piece.font);
            p.setPen(piece.color);
            p.drawText(QRectF(x, 0, room - x, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
            // Once a piece has been cut, nothing may follow it, or the next text would run on
            // behind the ellipsis.
            if (shown != piece.text) break;
            x += m.horizontalAdvance(piece.text);
        }
    }

private:
    Qt::TextElideMode m_mode;
    std::vector<Piece> m_pieces;
};

// A box on a fill and inside a border of one colour, rounded.
class Box final : public QWidget {
public:
    // fill and border are opacities from 0 to 1 laid over the one colour; a border of 0 draws no
    // outline. The colour comes later through setColor().
    Box(double radius, double fill, double border, QWidget* parent = nullptr)
        : QWidget(parent)
        , m_radius(radius)
        , m_fill(fill)
        , m_border(border) {}
    void setColor(QColor color) {
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel inwards, so that the one-pixel outline falls inside the widget and on whole
        // pixels.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath shape = lmRounded(r, m_radius);
        QColor fill = m_color;
        fill.setAlphaF(static_cast<float>(m_fill));
        p.fillPath(shape, fill);
        if (m_border > 0) {
            QColor border = m_color;
            border.setAlphaF(static_cast<float>(m_border));
            p.setPen(QPen(border, 1));
            p.drawPath(shape);
        }
    }

private:
    double m_radius;
    double m_fill;
    double m_border;
    QColor m_color;
};

// The banner's small buttons, tinted with the caller's colour: filled when prominent, else a tinted wash.
class Tinted final : public LMButtonStyle {
public:
    // Only prominent buttons are filled solid with white text; the others use the tint for wash,
    // border and label alike.
    Tinted(QColor tint, bool prominent)
        : m_tint(tint)
        , m_prominent(prominent) {}
    QSize size(const QString& label) const override {
        // Has to be the same font as in paint(), or the label would not fit the size. The sums
        // leave 10 on each side and 4 above and below.
        const QFontMetricsF m(Look::shared().font(11.5, QFont::Medium));
        return {static_cast<int>(std::ceil(m.horizontalAdvance(label) + 20)),
                static_cast<int>(std::ceil(m.height() + 8))};
    }
    void paint(QPainter& p, const QRectF& rect, const QString& label, bool pressed,
               const QWidget*) const override {
        // The painter is handed in, so its pen, font and hints are put back at the end.
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        const QPainterPath shape = lmRounded(rect.adjusted(0.5, 0.5, -0.5, -0.5), 6);
        QColor fill = m_tint;
        // Pressing lightens a prominent button from 1 to 0.75 but deepens a plain one from 0.16 to
        // 0.28.
        fill.setAlphaF(m_prominent ? (pressed ? 0.75f : 1.0f) : (pressed ? 0.28f : 0.16f));
        p.fillPath(shape, fill);
        if (!m_prominent) {
            QColor border = m_tint;
            border.setAlphaF(0.45f);
            p.setPen(QPen(border, 1));
            p.drawPath(shape);
        }
        p.setFont(Look::shared().font(11.5, QFont::Medium));
        p.setPen(m_prominent ? QColor(Qt::white) : m_tint);
        p.drawText(rect, Qt::AlignCenter, label);
        p.restore();
    }

private:
    QColor m_tint;
    bool m_prominent;
};

// One step's row, kept while its step is shown: a new state changes its texts in place, so the icon of a
// step in progress keeps breathing across redraws.
class Row final : public QWidget {
public:
    explicit Row(const QString& id, QWidget* parent = nullptr)
        : QWidget(parent) {
        setObjectName(QStringLiteral("step-") + id);
        auto* line = new QHBoxLayout(this);
        line->setContentsMargins(0, 0, 0, 0);
        // The icon's room for its glow takes from the gap before the title.
        line->setSpacing(9 - LMStepIcon::room);
        // Empty until show() gives it a status and a colour.
        m_icon = new LMStepIcon(QString(), QColor());
        line->addWidget(m_icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->setContentsMargins(0, LMStepIcon::room / 2, 0, 0);
        m_title = new QLabel;
        m_title->setObjectName(QStringLiteral("title"));
        texts->addWidget(m_title);
        m_detail = new QLabel;
        m_detail->setObjectName(QStringLiteral("detail"));
        m_detail->setWordWrap(true);
        texts->addWidget(m_detail);
        m_skip = new QLabel;
        texts->addWidget(m_skip);
        line->addLayout(texts, 1);
        m_time = new LMDigitsLabel;
        m_time->setObjectName(QStringLiteral("time"));
        line->addWidget(m_time, 0, Qt::AlignTop);
        m_fade = new QGraphicsOpacityEffect(this);
        // The effect stays off for a row at full opacity, as an effect makes Qt draw the row
        // through an extra pixmap. show() switches it on below 1.
        m_fade->setEnabled(false);
        setGraphicsEffect(m_fade);
    }
    LMStepIcon* icon() const { return m_icon; }

    // Fonts and colours prepared by the panel for one row. Inside Row this name hides the global
    // Look, so look values have to be passed in.
    struct Look {
        QFont title, small, time;
        QColor primary, secondary, time_;
    };
    // Hides QWidget::show(), so a row is made visible with setVisible(true).
    void show(const LMStepsPanelModel::Row& r, const QColor& color, const Look& look,
              const QString& skipped) {
        m_icon->set(r.step.status, color);
        text(m_title, r.step.title, look.title, look.primary);
        text(m_detail, r.step.detail, look.small, look.secondary);
        // At most two lines.
        m_detail->setMaximumHeight(static_cast<int>(std::ceil(QFontMetricsF(look.small).lineSpacing() * 2)));
        m_detail->setVisible(!r.step.detail.isEmpty());
        text(m_skip, skipped, look.small, look.secondary);
        // The text is set on each row, but only a skipped step shows it.
        m_skip->setVisible(r.skipped);
        text(m_time, r.time, look.time, look.time_);
        m_fade->setEnabled(r.opacity < 1);
        m_fade->setOpacity(r.opacity);
    }

private:
    // Sets only what differs. The rows outlive redraws, and a running panel redraws every second,
    // so needless changes would cost layout and painting each time.
    static void text(QLabel* label, const QString& text, const QFont& font, const QColor& color) {
        if (label->text() != text) label->setText(text);
        if (label->font() != font) label->setFont(font);
        if (label->palette().color(QPalette::WindowText) != color) {
            QPalette p = label->palette();
            p.setColor(QPalette::WindowText, color);
            label->setPalette(p);
        }
    }

    LMStepIcon* m_icon;
    QLabel* m_title;
    QLabel* m_detail;
    QLabel* m_skip;
    QLabel* m_time;
    QGraphicsOpacityEffect* m_fade;
};

} // namespace LMStepsPanelParts

namespace {

using LMStepsPanelParts::Line;

QFont lookFont(double size, QFont::Weight weight = QFont::Normal) {
    return Look::shared().font(size, weight);
}

// The system's fixed-width font at the size the look gives its own font, so that log lines scale
// with the rest.
QFont mono(double size) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSizeF(lookFont(size).pointSizeF());
    return f;
}

QColor secondary(const QWidget* w) {
    return LMInk(LMHierarchy::secondary).foreground({lmIsDark(w), false}, w->palette());
}

QColor primary(const QWidget* w) {
    return w->palette().color(QPalette::WindowText);
}

QColor platformSecondary(const QWidget* w) {
    QColor c = primary(w);
    c.setAlphaF(0.55f);
    return c;
}

// Starts from the label's own palette, so that its other roles stay as they are.
void setColor(QLabel* label, const QColor& color) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
}

// Layout margins are whole numbers, so the scaled spacing is rounded here.
int space(double points) {
    return static_cast<int>(std::round(Look::shared().space(points)));
}

QString escaped(const QString& text) {
    return text.toHtmlEscaped();
}

bool finalPhase(const LMStepsState& s) {
    return !s.running();
}

// Where the step titles begin: the icon with its room, and the gap after it.
constexpr int kIndent = LMStepIcon::side + 2 * LMStepIcon::room + (9 - LMStepIcon::room);

} // namespace

// Makes the widgets once and leaves most texts and colours to redraw(). Widgets created without a
// parent get one when their layout becomes part of the panel's, which then owns them.
LMStepsPanel::LMStepsPanel(LMStepsState state, std::optional<QString> title, QColor accent, int maxSteps,
                           bool collapsed, Action onRetry, Action onContinue, Action onStop, Action onWait,
                           QWidget* parent)
    : QWidget(parent)
    , m_state(std::move(state))
    , m_title(std::move(title))
    , m_accent(accent)
    , m_maxSteps(maxSteps)
    , m_onRetry(std::move(onRetry))
    , m_onContinue(std::move(onContinue))
    , m_onStop(std::move(onStop))
    , m_onWait(std::move(onWait))
    , m_collapsed(collapsed) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, space(10), 12, space(10));
    column->setSpacing(7);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    // The dot's room for its ring takes from the gap before the title.
    auto* lead = new QHBoxLayout;
    lead->setSpacing(std::max(0, 8 - LMPulseDot::room));
    m_dot = new LMPulseDot(accent, false, false);
    lead->addWidget(m_dot, 0, Qt::AlignVCenter);
    m_head = new Line(Qt::ElideRight);
    lead->addWidget(m_head, 1);
    header->addLayout(lead, 1);
    header->addSpacing(4);
    m_percent = new LMDigitsLabel;
    m_percent->setFont(lookFont(12.5, QFont::Bold));
    header->addWidget(m_percent);
    m_elapsed = new LMDigitsLabel;
    m_elapsed->setFont(lookFont(12));
    m_elapsed->setToolTip(LM::hostText("Сколько идёт вся задача"));
    header->addWidget(m_elapsed);
    m_fold = new QToolButton;
    m_fold->setAutoRaise(true);
    m_fold->setIconSize(QSize(10, 10));
    m_fold->setToolTip(LM::hostText("Свернуть / развернуть этапы"));
    connect(m_fold, &QToolButton::clicked, this, [this] { fold(); });
    m_folding = new QVariantAnimation(this);
    m_folding->setDuration(200);
    QEasingCurve easeOut(QEasingCurve::BezierSpline);
    // An ease-out with the control points (0, 0) and (0.58, 1): it sets off quickly and slows
    // towards the end.
    easeOut.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    m_folding->setEasingCurve(easeOut);
    // The value is the share of its natural height that each part may take: a part of 120 is
    // capped at 30 when the value is 0.25. fold() measures those heights beforehand.
    connect(m_folding, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const std::array<QWidget*, 3> parts{m_steps, m_activity, m_log};
        for (size_t i = 0; i < parts.size(); ++i)
            parts[i]->setMaximumHeight(static_cast<int>(std::round(v.toDouble() * m_foldHeights[i])));
    });
    connect(m_folding, &QVariantAnimation::finished, this, [this] {
        // Has to be cleared before redraw(), which would otherwise take the parts as still moving
        // and leave them visible after a fold.
        m_foldMoving = false;
        for (QWidget* part : {m_steps, m_activity, m_log})
            part->setMaximumHeight(QWIDGETSIZE_MAX);
        redraw();
    });
    header->addWidget(m_fold);
    column->addLayout(header);

    m_bar = new LMStepsBar(std::nullopt, false, {accent});
    column->addWidget(m_bar);

    m_steps = new QWidget;
    m_stepsColumn = new QVBoxLayout(m_steps);
    m_stepsColumn->setContentsMargins(0, 0, 0, 0);
    m_stepsColumn->setSpacing(5);
    column->addWidget(m_steps);

    m_activity = new QWidget;
    auto* activity = new QHBoxLayout(m_activity);
    activity->setContentsMargins(kIndent, 0, 0, 0);
    activity->setSpacing(6);
    m_activityText = new Line(Qt::ElideMiddle);
    activity->addWidget(m_activityText, 1);
    m_activityTime = new LMDigitsLabel;
    m_activityTime->setFont(lookFont(12));
    activity->addWidget(m_activityTime);
    column->addWidget(m_activity);

    m_banner = new LMStepsPanelParts::Box(10, 0.1, 0.7);
    auto* banner = new QVBoxLayout(m_banner);
    banner->setContentsMargins(10, space(7), 10, space(7));
    banner->setSpacing(6);
    m_bannerText = new QLabel;
    m_bannerText->setWordWrap(true);
    m_bannerText->setFont(lookFont(12.5));
    banner->addWidget(m_bannerText);
    m_bannerButtons = new QWidget;
    auto* buttons = new QHBoxLayout(m_bannerButtons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(6);
    banner->addWidget(m_bannerButtons);
    column->addWidget(m_banner);

    m_log = new QWidget;
    auto* log = new QVBoxLayout(m_log);
    log->setContentsMargins(0, 0, 0, 0);
    log->setSpacing(4);
    m_logFold = new QToolButton;
    m_logFold->setAutoRaise(true);
    m_logFold->setFont(lookFont(12));
    connect(m_logFold, &QToolButton::clicked, this, [this] {
        // The model's heading carries the arrow, so a redraw updates both it and the list.
        m_showLog = !m_showLog;
        redraw();
    });
    log->addWidget(m_logFold, 0, Qt::AlignLeft);
    m_scroll = new QScrollArea;
    // The box of lines follows the viewport's width, which lets the labels wrap instead of running
    // out to the right.
    m_scroll->setWidgetResizable(true);
    m_scroll->setMaximumHeight(200);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Always there, so the width for the lines does not change, and they do not wrap anew, once
    // the log outgrows its height.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* lines = m_linesBox = new LMStepsPanelParts::Box(8, 0.05, 0);
    lines->setColor(primary(this));
    m_lines = new QVBoxLayout(lines);
    m_lines->setContentsMargins(6, 6, 6, 6);
    m_lines->setSpacing(2);
    // This stretch has to stay the last item: fillLog() inserts new lines at count() - 1, just
    // before it.
    m_lines->addStretch(1);
    m_scroll->setWidget(lines);
    // The last line sits at the bottom edge once laid out, until the person scrolls.
    QScrollBar* bar = m_scroll->verticalScrollBar();
    // The range grows only when new labels are laid out, after fillLog() has set the value, so the
    // scroll is finished here.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        if (m_follow) bar->setValue(max);
    });
    // Sent for the person's own scrolling but not for setValue(), so the panel's own jumps do not
    // end the following. The next new line number starts it again.
    connect(bar, &QScrollBar::actionTriggered, this, [this] { m_follow = false; });
    m_scroll->viewport()->setAutoFillBackground(false);
    // setWidget() turns this on for the widget it is given, so it can be switched off only
    // afterwards; the panel's background then shows through.
    lines->setAutoFillBackground(false);
    log->addWidget(m_scroll);
    column->addWidget(m_log);

    // Children of m_steps but not yet in its column; fillSteps() puts them there when they have
    // text. Until then they are hidden, or they would lie in the corner over the rows.
    m_beforeLine = new QLabel(m_steps);
    m_beforeLine->setContentsMargins(kIndent, 0, 0, 0);
    m_beforeLine->hide();
    m_afterLine = new QLabel(m_steps);
    m_afterLine->setContentsMargins(kIndent, 0, 0, 0);
    m_afterLine->hide();

    // From here on changeEvent() may redraw; an event during construction would meet widgets that
    // do not exist yet.
    m_ready = true;
    lmFollowLook(this, [this] { redraw(); });
}

LMStepsPanel::~LMStepsPanel() = default;

void LMStepsPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A switch between light and dark reaches the colours that were set on the parts.
    if (m_ready && event->type() == QEvent::PaletteChange) redraw();
}

QAbstractButton* LMStepsPanel::foldButton() const {
    return m_fold;
}

QAbstractButton* LMStepsPanel::logButton() const {
    return m_logFold;
}

QWidget* LMStepsPanel::bannerBox() const {
    return m_banner;
}

// Returns null when no banner is shown or it lacks the action. Replaced buttons stay children
// until their deferred deletion, so hidden ones are passed over.
QAbstractButton* LMStepsPanel::bannerButton(Act action) const {
    if (!m_model.banner) return nullptr;
    for (auto* b : m_bannerButtons->findChildren<QAbstractButton*>())
        if (!b->isHidden() && b->property("lmAction").toInt() == static_cast<int>(action)) return b;
    return nullptr;
}

// Flips the state at once and then animates. The order matters: the parts must be visible and
// filled by redraw() before they are measured, and measured before the animation starts using the
// heights.
void LMStepsPanel::fold() {
    const bool wasOpen = !m_collapsed;
    m_collapsed = !m_collapsed;
    // A click during a move stops the animation before its end, where finished() is not sent, so
    // the height caps are lifted here as well.
    m_folding->stop();
    m_foldMoving = true;
    for (QWidget* part : {m_steps, m_activity, m_log})
        part->setMaximumHeight(QWIDGETSIZE_MAX);
    redraw();
    const std::array<QWidget*, 3> parts{m_steps, m_activity, m_log};
    for (size_t i = 0; i < parts.size(); ++i)
        m_foldHeights[i] = parts[i]->sizeHint().height();
    // Closing runs from full height to none and opening the other way; which one it is was noted
    // before the flip.
    m_folding->setStartValue(wasOpen ? 1.0 : 0.0);
    m_folding->setEndValue(wasOpen ? 0.0 : 1.0);
    m_folding->start();
}

void LMStepsPanel::setState(LMStepsState state) {
    m_state = std::move(state);
    redraw();
}

// Ticks each second while the run goes on, to move the times and notice a stall, and each hour
// once it is final. An existing timer is kept while finality stays the same, so frequent states do
// not push the next tick back.
void LMStepsPanel::schedule() {
    const bool final = finalPhase(m_state);
    // m_state changes only in setState(), which redraws at once, so a tick finds its own timer
    // still valid and does not replace it from within its callback.
    if (m_scheduledFinal == final && m_tick) return;
    m_scheduledFinal = final;
    m_tick = Clock::shared().after(
        final ? std::chrono::milliseconds(3600s) : std::chrono::milliseconds(1s), [this] { redraw(); },
        Clock::Repeat::repeating);
}

void LMStepsPanel::press(Act action) {
    switch (action) {
    case Act::wait:
        // Stored before the redraw, so that the model judges the stall against the new time. The
        // caller's action comes last, after the panel has brought itself up to date.
        m_snoozed = static_cast<double>(Clock::shared().now().toMSecsSinceEpoch());
        redraw();
        if (m_onWait) m_onWait();
        return;
    // Both choices call the same action, so ending the old run before a retry is up to the caller.
    case Act::stopAndRetry:
    case Act::retry:
        if (m_onRetry) m_onRetry();
        return;
    case Act::stop:
        if (m_onStop) m_onStop();
        return;
    case Act::proceed:
        if (m_onContinue) m_onContinue();
        return;
    }
}

// The single path from members to screen, to be called after any of them changes. It may run
// often: parts that hold live state, such as rows, log labels and buttons, are reused.
void LMStepsPanel::redraw() {
    schedule();
    const double clockNow = static_cast<double>(Clock::shared().now().toMSecsSinceEpoch());
    LMStepsPanelModel::Input in;
    in.state = m_state;
    // For a final run the clock stops at its end, so durations no longer grow with later redraws.
    in.now = finalPhase(m_state) ? m_state.ended.value_or(clockNow) : clockNow;
    in.snoozed = m_snoozed;
    in.title = m_title;
    in.accent = m_accent;
    in.maxSteps = m_maxSteps;
    in.retry = static_cast<bool>(m_onRetry);
    in.proceed = static_cast<bool>(m_onContinue);
    in.stop = static_cast<bool>(m_onStop);
    in.wait = static_cast<bool>(m_onWait);
    in.showLog = m_showLog;
    m_model = LMStepsPanelModel::make(in);
    const LMStepsPanelModel& m = m_model;

    m_dot->set(m.color, m.dotLive, m.dotSlow);
    std::vector<Line::Piece> head{{m.title + m.phaseText, lookFont(13, QFont::DemiBold), primary(this)}};
    if (!m.counter.isEmpty())
        head.push_back(
            {QStringLiteral("  ") + m.counter, lookFont(13), LMColor::lmDim().resolve(lmIsDark(this))});
    m_head->set(head);
    m_percent->setVisible(!m.percent.isEmpty());
    m_percent->setText(m.percent);
    setColor(m_percent, m.color);
    m_elapsed->setText(m.elapsed);
    setColor(m_elapsed, secondary(this));
    // The arrow shows what a click will do: down to open, up to close.
    m_fold->setIcon(Symbols::icon(m_collapsed ? QStringLiteral("chevron.down") : QStringLiteral("chevron.up"),
                                  secondary(this)));
    m_bar->set(m.barPercent, m.indeterminate, {m.barFrom, m.barTo});

    // While the fold moves, the parts it folds stay in place.
    const bool open = !m_collapsed || m_foldMoving;
    m_steps->setVisible(open);
    // Rows of a closed panel are left as they were; fold() redraws with the parts open, which
    // brings them up to date.
    if (open) fillSteps();
    m_activity->setVisible(open && m.activityShown);
    if (m.activityShown) {
        m_activityText->set({{m.activity, lookFont(12), primary(this)}});
        m_activityTime->setText(m.activityTime);
        setColor(m_activityTime, secondary(this));
    }
    fillBanner();
    // Set before fillLog(), which checks this visibility to decide whether the lines need work.
    m_log->setVisible(open && !m_state.log.empty());
    fillLog();
    update();
}

void LMStepsPanel::fillSteps() {
    // Deleting a layout item leaves its widget alive, so the rows survive being taken out below.
    const LMStepsPanelModel& m = m_model;
    // Taken out of the column and put back in order; only rows of steps no longer shown go.
    while (QLayoutItem* item = m_stepsColumn->takeAt(0))
        delete item;
    // Shows a count line only when it has text; an empty one is hidden and left out of the column,
    // so it takes no spacing.
    const auto countLine = [&](QLabel* l, const QString& text) {
        l->setVisible(!text.isEmpty());
        if (text.isEmpty()) return;
        l->setText(text);
        l->setFont(lookFont(11.5));
        setColor(l, secondary(this));
        m_stepsColumn->addWidget(l);
    };
    countLine(m_beforeLine, m.beforeLine);
    LMStepsPanelParts::Row::Look look;
    look.small = lookFont(11.5);
    look.primary = primary(this);
    look.secondary = secondary(this);
    std::map<QString, LMStepsPanelParts::Row*> kept;
    for (const LMStepsPanelModel::Row& r : m.rows) {
        LMStepsPanelParts::Row* row = nullptr;
        if (const auto found = m_rows.find(r.step.id); found != m_rows.end()) {
            row = found->second;
            // Moves the row from the old map to kept, so what remains in m_rows after the loop is
            // exactly the rows to delete. Ids must be unique among the rows, as kept holds one per
            // id. A change from s1 to p1, when a plan replaces automatic steps, makes new rows.
            m_rows.erase(found);
        } else {
            row = new LMStepsPanelParts::Row(r.step.id, m_steps);
        }
        // The font is fetched anew for each row, so a strike-out set for a skipped step does not
        // carry over to the next.
        look.title = lookFont(13, r.now ? QFont::DemiBold : QFont::Normal);
        look.title.setStrikeOut(r.skipped);
        look.time = lookFont(11.5, r.now ? QFont::DemiBold : QFont::Normal);
        look.time_ = r.now ? m.color : platformSecondary(this);
        row->show(r, m.color, look, LM::hostText("не понадобилось"));
        m_stepsColumn->addWidget(row);
        // Shown at once, so that a redraw never paints a frame without its rows.
        row->setVisible(true);
        kept.emplace(r.step.id, row);
    }
    for (auto& [id, row] : m_rows)
        delete row;
    m_rows = std::move(kept);
    countLine(m_afterLine, m.afterLine);
}

void LMStepsPanel::fillBanner() {
    const auto& banner = m_model.banner;
    m_banner->setVisible(banner.has_value());
    // The old buttons and m_buttonsShown stay behind in the hidden box, ready if the same banner
    // returns.
    if (!banner) return;
    m_banner->setColor(banner->color);
    m_bannerText->setText(banner->message);
    setColor(m_bannerText, primary(this));
    // The message may change every second with the idle time, but equal buttons are kept, so a
    // press in progress is not lost.
    if (banner->buttons == m_buttonsShown) return;
    m_buttonsShown = banner->buttons;
    // The constructor gave this widget a QHBoxLayout, which the cast relies on.
    auto* row = static_cast<QHBoxLayout*>(m_bannerButtons->layout());
    while (QLayoutItem* item = row->takeAt(0)) {
        // Later: the press that changed the banner may still be on its way out of the button.
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    for (const LMStepsPanelModel::Button& b : banner->buttons) {
        auto* button = new LMButton(
            b.label, AnyButtonStyle(std::make_shared<LMStepsPanelParts::Tinted>(m_accent, b.prominent)));
        // bannerButton() finds the button by this number.
        button->setProperty("lmAction", static_cast<int>(b.action));
        // Copied, because b refers to the model's list, which the next redraw replaces while the
        // button lives on.
        const Act action = b.action;
        connect(button, &QAbstractButton::clicked, this, [this, action] { press(action); });
        row->addWidget(button);
        button->show();
    }
    row->addStretch(1);
    m_bannerButtons->setVisible(!banner->buttons.empty());
}

void LMStepsPanel::fillLog() {
    const LMStepsPanelModel& m = m_model;
    m_logFold->setText(m.logFold);
    QPalette p = m_logFold->palette();
    p.setColor(QPalette::ButtonText, secondary(this));
    m_logFold->setPalette(p);
    m_scroll->setVisible(m_showLog);
    // Visibility is asked relative to the panel, so the lines are filled even before the panel
    // itself is on screen. While the log is closed its labels may lag; opening it redraws.
    if (!m_showLog || !m_log->isVisibleTo(this)) return;
    std::map<qint64, QLabel*> kept;
    const QColor dim = LMColor::lmDim().resolve(lmIsDark(this));
    m_linesBox->setColor(primary(this));
    for (const LMStepsPanelModel::Line& line : m.log) {
        const QColor color = line.kind == QLatin1String("ok")     ? LMStepsColors::ok()
                             : line.kind == QLatin1String("err")  ? LMStepsColors::bad()
                             : line.kind == QLatin1String("tool") ? m_accent
                             : line.kind == QLatin1String("note") ? platformSecondary(this)
                                                                  : primary(this);
        // The text is escaped, so a "<" in a log line shows as typed. All four values go into one
        // arg() call, which replaces them together; chained calls would also fill a "%1" that
        // stands in the logged text.
        const QString html = QStringLiteral("<span style=\"color:%1\">%2&nbsp;&nbsp;</span>"
                                            "<span style=\"color:%3\">%4</span>")
                                 .arg(dim.name(QColor::HexArgb), escaped(line.time),
                                      color.name(QColor::HexArgb), escaped(line.text));
        QLabel* l = nullptr;
        if (const auto found = m_lineLabels.find(line.n); found != m_lineLabels.end()) {
            // A streamed line grows, and a switch of light and dark recolours the lines.
            l = found->second;
            // As with the rows, whatever is left in m_lineLabels after the loop is no longer in
            // the model's list.
            m_lineLabels.erase(found);
            if (l->text() != html) l->setText(html);
        } else {
            l = new QLabel(html);
            l->setTextFormat(Qt::RichText);
            l->setFont(mono(11.5));
            l->setWordWrap(true);
            l->setTextInteractionFlags(Qt::TextSelectableByMouse);
            // The line's number stays fixed for the label's life, while colour and text below are
            // renewed at each pass.
            l->setProperty("lmLine", line.n);
            l->setProperty("lmKind", line.kind);
            // Before the closing stretch, in the order of their numbers.
            m_lines->insertWidget(m_lines->count() - 1, l);
            l->show();
        }
        l->setProperty("lmColor", color);
        l->setProperty("lmText", line.text);
        kept.emplace(line.n, l);
    }
    // These are lines that have slid out of the model's window of the newest ones.
    for (auto& [n, l] : m_lineLabels)
        delete l;
    m_lineLabels = std::move(kept);
    // As tall as the lines, up to the limit.
    QWidget* inner = m_scroll->widget();
    // Lays the new labels out now, since the size hint read next would otherwise still be the one
    // from before they were added.
    inner->layout()->activate();
    // Content 90 high gives a minimum of 90, and content 500 high gives 200, the same limit as the
    // maximum set in the constructor.
    m_scroll->setMinimumHeight(std::min(200, inner->sizeHint().height()));
    // Jumps to the end only for a new line number. The redraw each second, or a last line that
    // merely grows, does not pull a reader back down. m_scrolledTo begins at -1, so the first fill
    // scrolls as well.
    if (m.lastN != m_scrolledTo && !m_lineLabels.empty()) {
        m_scrolledTo = m.lastN;
        m_follow = true;
        QScrollBar* bar = m_scroll->verticalScrollBar();
        bar->setValue(bar->maximum());
    }
}

void LMStepsPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = lmRounded(r, 14);
    // The clip rounds off the background only; it is undone before the outline, which it would
    // otherwise cut in half along the edge.
    p.save();
    p.setClipPath(shape);
    LMVisualEffect::paint(p, rect(), lmIsDark(this));
    p.restore();
    QColor border = primary(this);
    border.setAlphaF(0.1f);
    p.setPen(QPen(border, 1));
    p.drawPath(shape);
}
