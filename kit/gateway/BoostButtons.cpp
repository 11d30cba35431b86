/*
 * Lays out the boost controls for one task and keeps them in step with m_model, which holds the
 * state. The constructor builds each widget once; a press calls into the model, and the model's
 * changed signal leads to update(), which shows, hides and enables the widgets from the model's
 * current answers. Showing the widget also tells the model, through appear().
 */
#include "kit/gateway/BoostButtons.h"

#include "kit/basics/Strings.h"
#include "kit/components/Components.h"
#include "kit/gateway/DecisionButtons.h"
#include "kit/look/Look.h"
#include "kit/look/Palette.h"
#include "kit/look/Tokens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

const QColor kOrange(0xFF, 0x95, 0x00);
const QColor kPurple(0xAF, 0x52, 0xDE);

} // namespace

LMBoostButtons::LMBoostButtons(const QString& id, const QString& status, const QString& via, bool compact,
                               std::function<void()> onDone, LMQueueLive& live, QWidget* parent)
    : QWidget(parent)
    , m_model(id, status, via, compact, std::move(onDone), live) {
    Look& look = Look::shared();
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Everything visible sits in this inner widget, so update() can hide it all while the outer
    // widget itself stays shown and can still receive show events.
    m_body = new QWidget;
    outer->addWidget(m_body);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    m_label = new QLabel;
    m_label->setFont(look.font(LMTokens::font::caption, QFont::DemiBold));
    QPalette orange = m_label->palette();
    orange.setColor(QPalette::WindowText, kOrange);
    m_label->setPalette(orange);
    row->addWidget(m_label);
    // The two flags passed to run() tell the three boost buttons apart: false, false here, true,
    // false for the power button and true, true for the confirm button below.
    m_priority =
        LMDecisionButtons::btn(QStringLiteral("⚡ Приоритет"), kOrange, [this] { m_model.run(false, false); });
    m_priority->setToolTip(QStringLiteral(
        "Первой в очереди; аккаунт целиком ей — остальные его задачи подождут (сессии сохраняются)"));
    m_power =
        LMDecisionButtons::btn(QStringLiteral("🚀 Ускорить"), kPurple, [this] { m_model.run(true, false); });
    m_power->setToolTip(LMBoostButtonsModel::helpPower);
    m_unboost = LMDecisionButtons::btn(QStringLiteral("Снять"), palette().color(QPalette::PlaceholderText),
                                       [this] { m_model.unboost(); });
    m_unboost->setToolTip(QStringLiteral("Вернуть как было: модель, помощники, аккаунт снова общий"));
    row->addWidget(m_priority);
    row->addWidget(m_power);
    row->addWidget(m_unboost);
    m_spinner = new LMWorking(std::nullopt, 12);
    row->addWidget(m_spinner);
    row->addStretch(1);
    column->addLayout(row);
    m_text = new QLabel;
    m_text->setFont(look.font(10));
    m_text->setWordWrap(true);
    // Wrapped text taller than eight lines is cut off, so a long reply cannot stretch the layout:
    // with a line spacing of 13 the label stops at 104 pixels.
    m_text->setMaximumHeight(QFontMetrics(m_text->font()).lineSpacing() * 8);
    column->addWidget(m_text);
    m_confirm = LMDecisionButtons::btn(m_model.confirmTitle(), QColor(0xFF, 0x3B, 0x30),
                                       [this] { m_model.run(true, true); });
    column->addWidget(m_confirm, 0, Qt::AlignLeft);
    connect(&m_model, &LMBoostButtonsModel::changed, this, &LMBoostButtons::update);
    // The signal reports later changes only, so the first state has to be put on the widgets by
    // hand.
    update();
}

void LMBoostButtons::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_model.appear();
}

void LMBoostButtons::update() {
    m_body->setVisible(m_model.shown());
    const QList<LMBoostButtonsModel::Button> buttons = m_model.buttons();
    m_label->setVisible(m_model.on());
    m_label->setText(m_model.label());
    m_label->setToolTip(m_model.labelHelp());
    m_priority->setVisible(buttons.contains(LMBoostButtonsModel::Button::priority));
    m_power->setVisible(buttons.contains(LMBoostButtonsModel::Button::power));
    m_unboost->setVisible(buttons.contains(LMBoostButtonsModel::Button::unboost));
    for (QAbstractButton* button : {m_priority, m_power, m_unboost, m_confirm})
        button->setEnabled(!m_model.busy());
    m_spinner->setVisible(m_model.busy());
    const std::optional<LMBoostResult>& result = m_model.result();
    m_text->setVisible(m_model.showsResult());
    if (result) {
        m_text->setText(result->text());
        // A window lightness below 128 on the 0 to 255 scale counts as dark: 30 picks the dark
        // variant of the colour, 240 the light one.
        const bool dark = palette().color(QPalette::Window).lightness() < 128;
        QPalette ink = m_text->palette();
        ink.setColor(QPalette::WindowText,
                     result->ok ? Look::dimColor().resolve(dark) : LMTokens::status::bad().resolve(dark));
        m_text->setPalette(ink);
    }
    // The test of result comes before needOk is read, since reading through an empty optional is
    // undefined.
    m_confirm->setVisible(m_model.showsResult() && result && result->needOk);
    if (result) m_confirm->setToolTip(result->warn);
}
