/*
 * Shows a row with a heading, two radio-style options and an optional trailing widget, all driven
 * by one model. A click on an option only calls the model's pressA or pressB. When the model emits
 * changed, LMAutoModeBar::update reads the marks, the enabled state and the opacity back from it.
 * The buttons hold no truth of their own: m_on is a copy of what the model last said.
 */
#include "kit/gateway/AutoModeBar.h"

#include "kit/basics/Strings.h"
#include "kit/gateway/DecisionButtons.h"
#include "kit/look/Look.h"
#include "kit/look/Palette.h"
#include "platform/Symbols.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {

class OptionButton final : public QAbstractButton {
public:
    explicit OptionButton(const QString& label) {
        setText(label);
        // Not checkable, so a click can't flip the mark by itself; the mark moves only through
        // setOn.
        setCheckable(false);
        setCursor(Qt::PointingHandCursor);
    }
    void setOn(bool on) {
        m_on = on;
        setFont(Look::shared().font(12, on ? QFont::DemiBold : QFont::Normal));
        // The semibold label of a marked option can be wider, so the layout has to ask for the
        // size again, not just repaint.
        updateGeometry();
        update();
    }
    bool on() const { return m_on; }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        const int icon = metrics.height();
        // Has to agree with paintEvent: a square icon as tall as the font, a gap of 5, then the
        // text. A font height of 15 and a text 60 wide give 15 + 5 + 60 + 2 = 82 by 19.
        return QSize(icon + 5 + metrics.horizontalAdvance(text()) + 2, metrics.height() + 4);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QFontMetrics metrics(font());
        const int icon = metrics.height();
        const QColor symbolColour =
            m_on ? palette().color(QPalette::Highlight) : palette().color(QPalette::PlaceholderText);
        const qreal ratio = devicePixelRatioF();
        // Asked for in device pixels but drawn into a logical rectangle, which keeps it sharp: an
        // icon of 15 at ratio 2 is a 30 by 30 image shown at 15 by 15.
        const QImage symbol =
            Symbols::image(m_on ? QStringLiteral("largecircle.fill.circle") : QStringLiteral("circle"),
                           QSize(icon, icon) * ratio, symbolColour);
        const QRect iconRect(0, (height() - icon) / 2, icon, icon);
        painter.drawImage(iconRect, symbol);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRect(icon + 5, 0, width() - icon - 5, height()), Qt::AlignVCenter | Qt::AlignLeft,
                         text());
    }

private:
    bool m_on = false;
};

} // namespace

// The button is returned without a parent, so the caller must put it in a layout or own it. The
// action is called unchecked on each click and must not be empty.
QAbstractButton* LMAutoModeBar::opt(const QString& key, const QString& title, const QString& help,
                                    std::function<void()> action) {
    auto* button = new OptionButton(LM::hostText("%1 · %2").arg(key, title));
    button->setOn(false);
    button->setToolTip(help);
    QObject::connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

LMAutoModeBar::LMAutoModeBar(LMDecisionStore& store, QWidget* trailing, QWidget* parent)
    : QWidget(parent)
    , m_model(store) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    auto* label = new QLabel(LM::hostText("Решения:"));
    label->setFont(Look::shared().font(11, QFont::DemiBold));
    LMDecisionButtons::secondaryInk(*label);
    row->addWidget(label);
    m_a = opt(QStringLiteral("A"), LMDecisions::titleA, LMDecisions::helpA, [this] { m_model.pressA(); });
    m_b = opt(QStringLiteral("B"), LMDecisions::titleB, LMDecisions::helpB, [this] { m_model.pressB(); });
    row->addWidget(m_a);
    row->addWidget(m_b);
    row->addStretch(1);
    if (trailing) row->addWidget(trailing);
    m_opacity = new QGraphicsOpacityEffect(this);
    // The widget takes ownership of the effect, which must exist before the update() below sets
    // its opacity.
    setGraphicsEffect(m_opacity);
    connect(&m_model, &LMAutoModeBarModel::changed, this, &LMAutoModeBar::update);
    update();
}

void LMAutoModeBar::update() {
    // The cast holds because m_a and m_b both come from opt, which creates nothing but
    // OptionButton.
    static_cast<OptionButton*>(m_a)->setOn(m_model.aMarked());
    static_cast<OptionButton*>(m_b)->setOn(m_model.bMarked());
    m_a->setEnabled(m_model.known());
    m_b->setEnabled(m_model.known());
    // The whole row is dimmed while the mode is unknown.
    m_opacity->setOpacity(m_model.opacity());
}
