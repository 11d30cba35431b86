#include "kit/gateway/StepGlyphs.h"

#include "kit/components/Components.h"
#include "kit/gateway/AppActive.h"
#include "kit/gateway/StepsPanelModel.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace {

QEasingCurve bezier(double x1, double y1, double x2, double y2) {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(x1, y1), QPointF(x2, y2), QPointF(1, 1));
    return curve;
}

QEasingCurve easeOut() {
    return bezier(0, 0, 0.58, 1);
}
QEasingCurve easeInOut() {
    return bezier(0.42, 0, 0.58, 1);
}

QVariantAnimation* looping(QWidget* owner, int ms, const QEasingCurve& curve, int loops) {
    auto* a = new QVariantAnimation(owner);
    a->setStartValue(0.0);
    a->setEndValue(1.0);
    a->setDuration(ms);
    a->setEasingCurve(curve);
    a->setLoopCount(loops);
    QObject::connect(a, &QVariantAnimation::valueChanged, owner, [owner] { owner->update(); });
    return a;
}

double value(const QVariantAnimation* a) {
    return a->state() == QAbstractAnimation::Running ? a->currentValue().toDouble() : 0;
}

// Runs `animation` while the application is active and `wanted`; otherwise stops it at its start.
void run(QVariantAnimation* animation, bool wanted) {
    if (wanted && LMAppActive::shared().active()) {
        if (animation->state() != QAbstractAnimation::Running) animation->start();
        return;
    }
    animation->stop();
    animation->setCurrentTime(0);
}

QColor faded(QColor c, double alpha) {
    c.setAlphaF(static_cast<float>(c.alphaF() * alpha));
    return c;
}

QColor primaryText(const QWidget* w) {
    return w->palette().color(QPalette::WindowText);
}

} // namespace

LMPulseDot::LMPulseDot(QColor color, bool live, bool slow, QWidget* parent)
    : QWidget(parent)
    , m_color(color)
    , m_live(live)
    , m_slow(slow)
    , m_go(looping(this, slow ? 3200 : 1600, easeOut(), -1)) {
    setFixedSize(sizeHint());
    connect(&LMAppActive::shared(), &LMAppActive::activeChanged, this, [this] { follow(); });
}

void LMPulseDot::set(QColor color, bool live, bool slow) {
    m_color = color;
    m_live = live;
    if (slow != m_slow) {
        m_slow = slow;
        m_go->setDuration(slow ? 3200 : 1600);
    }
    follow();
    update();
}

void LMPulseDot::follow() {
    run(m_go, m_live);
}

bool LMPulseDot::animating() const {
    return m_go->state() == QAbstractAnimation::Running;
}

std::optional<std::pair<double, double>> LMPulseDot::ring() const {
    if (!m_live) return std::nullopt;
    const double v = value(m_go);
    return std::make_pair(0.6 + 1.3 * v, 0.9 * (1 - v));
}

void LMPulseDot::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    follow();
}

void LMPulseDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(room, room, side, side);
    if (const auto r = ring()) {
        p.save();
        p.translate(box.center());
        p.scale(r->first, r->first);
        p.setPen(QPen(faded(m_color, r->second), 2 / r->first));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(-5, -5, 10, 10));
        p.restore();
    }
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawEllipse(box);
}

LMStepIcon::LMStepIcon(const QString& status, QColor color, QWidget* parent)
    : QWidget(parent)
    , m_status(status)
    , m_color(color)
    , m_glow(looping(this, 800, easeInOut(), 1)) {
    setFixedSize(sizeHint());
    // Back and forth: each run turns round for the next.
    connect(m_glow, &QVariantAnimation::finished, this, [this] {
        m_forward = !m_forward;
        m_glow->setDirection(m_forward ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
        follow();
    });
    connect(&LMAppActive::shared(), &LMAppActive::activeChanged, this, [this] { follow(); });
}

void LMStepIcon::set(const QString& status, QColor color) {
    if (status == m_status && color == m_color) return;
    m_status = status;
    m_color = color;
    follow();
    update();
}

void LMStepIcon::follow() {
    const bool wanted = m_status == QLatin1String("now");
    if (!wanted || !LMAppActive::shared().active()) {
        m_forward = true;
        m_glow->setDirection(QAbstractAnimation::Forward);
    }
    run(m_glow, wanted);
}

bool LMStepIcon::animating() const {
    return m_glow->state() == QAbstractAnimation::Running;
}

double LMStepIcon::glow() const {
    return m_status == QLatin1String("now") ? 0.25 * value(m_glow) : 0;
}

void LMStepIcon::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    follow();
}

void LMStepIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(room, room, side, side);
    const QPointF c = box.center();
    if (m_status == QLatin1String("done") || m_status == QLatin1String("error")) {
        const bool done = m_status == QLatin1String("done");
        p.setPen(Qt::NoPen);
        p.setBrush(done ? LMStepsColors::ok() : LMStepsColors::bad());
        p.drawEllipse(box.adjusted(1, 1, -1, -1));
        QPen mark(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        p.setPen(mark);
        p.setBrush(Qt::NoBrush);
        if (done) {
            QPainterPath tick;
            tick.moveTo(c + QPointF(-3.4, 0.2));
            tick.lineTo(c + QPointF(-1, 2.6));
            tick.lineTo(c + QPointF(3.6, -2.4));
            p.drawPath(tick);
        } else {
            p.drawLine(c + QPointF(-2.6, -2.6), c + QPointF(2.6, 2.6));
            p.drawLine(c + QPointF(-2.6, 2.6), c + QPointF(2.6, -2.6));
        }
        return;
    }
    if (m_status == QLatin1String("now")) {
        const double g = glow();
        if (g > 0) {
            p.setPen(Qt::NoPen);
            p.setBrush(faded(m_color, g / 0.25 * 0.25));
            // The icon's disc grown by half, in the room around it.
            p.drawEllipse(c, side * 0.75, side * 0.75);
        }
        p.setPen(QPen(m_color, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(box.adjusted(1, 1, -1, -1));
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(c, 3.0, 3.0);
        return;
    }
    QPen dashed(faded(primaryText(this), 0.42), 1.5);
    // Dashes of 3 points and gaps of 2.5, in units of the pen's width.
    dashed.setDashPattern({3 / 1.5, 2.5 / 1.5});
    p.setPen(dashed);
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(box.adjusted(0.75, 0.75, -0.75, -0.75));
}

LMStepsBar::LMStepsBar(std::optional<double> percent, bool indeterminate, std::vector<QColor> colors,
                       QWidget* parent)
    : QWidget(parent)
    , m_indeterminate(indeterminate)
    , m_colors(std::move(colors))
    , m_target(clampPercent(percent))
    , m_shown(m_target)
    , m_run(looping(this, 1800, easeInOut(), -1))
    , m_move(new QVariantAnimation(this)) {
    setFixedHeight(5);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_move->setDuration(500);
    m_move->setEasingCurve(easeOut());
    connect(m_move, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_shown = v.toDouble();
        update();
    });
    connect(&LMAppActive::shared(), &LMAppActive::activeChanged, this, [this] { follow(); });
}

double LMStepsBar::clampPercent(std::optional<double> percent) {
    if (!percent || std::isnan(*percent)) return 0;
    return std::clamp(*percent, 0.0, 100.0);
}

void LMStepsBar::set(std::optional<double> percent, bool indeterminate, std::vector<QColor> colors) {
    m_indeterminate = indeterminate;
    m_colors = std::move(colors);
    const double target = clampPercent(percent);
    if (target != m_target) {
        m_target = target;
        m_move->stop();
        if (isVisible()) {
            m_move->setStartValue(m_shown);
            m_move->setEndValue(target);
            m_move->start();
        } else
            m_shown = target;
    }
    follow();
    update();
}

void LMStepsBar::follow() {
    run(m_run, m_indeterminate);
}

bool LMStepsBar::animating() const {
    return m_run->state() == QAbstractAnimation::Running;
}

std::pair<double, double> LMStepsBar::fill() const {
    const double w = width();
    if (m_indeterminate) return {-0.32 * w + value(m_run) * 1.32 * w, 0.32 * w};
    return {0, std::max(w * m_shown / 100, 5.0)};
}

void LMStepsBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    follow();
}

void LMStepsBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box(0, 0, width(), height());
    const QPainterPath capsule = lmRounded(box, box.height() / 2);
    p.setClipPath(capsule);
    p.fillPath(capsule, faded(primaryText(this), 0.09));
    const auto [x, w] = fill();
    const QRectF part(x, 0, w, box.height());
    QLinearGradient gradient(part.topLeft(), part.topRight());
    const size_t n = m_colors.size();
    for (size_t i = 0; i < n; ++i)
        gradient.setColorAt(n == 1 ? 0 : static_cast<double>(i) / static_cast<double>(n - 1), m_colors[i]);
    if (n == 1) gradient.setColorAt(1, m_colors[0]);
    p.fillPath(lmRounded(part, box.height() / 2), n ? QBrush(gradient) : QBrush(Qt::NoBrush));
}
