/*
 * Draws one waiting item and passes presses and typed text to m_model, whose changed signal brings
 * update() back to refresh the widgets. The constructor decides once which rows exist: a title and
 * a short notice for Mac-only requests, otherwise the two buttons, plus an answer row when the
 * item has a question. Later updates change text, visibility and enabled state but add no rows.
 * The boost buttons are built with btn() too.
 */
#include "kit/gateway/DecisionButtons.h"

#include "kit/basics/Strings.h"
#include "kit/components/Components.h"
#include "kit/look/Look.h"
#include "kit/look/Palette.h"
#include "kit/look/Tokens.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr double kCaption = LMTokens::font::caption;
constexpr double kCaption2 = 10;

// QAbstractButton handles clicks and the enabled state but paints nothing, so this class supplies
// the size and the whole drawing.
class CapsuleButton final : public QAbstractButton {
public:
    CapsuleButton(const QString& title, const QColor& colour)
        : m_colour(colour) {
        setText(title);
        setFont(Look::shared().font(kCaption, QFont::DemiBold));
        setCursor(Qt::PointingHandCursor);
    }
    // The two vertical paddings are added before rounding: if space(3) gives 3.3, the sum 6.6
    // becomes 7, while rounding each side alone would give 6.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // 8 points left and right, 3 above and below (those follow the look's density).
        return QSize(metrics.horizontalAdvance(text()) + 16,
                     metrics.height() + static_cast<int>(std::lround(2 * Look::shared().space(3))));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 1 pixel pen is centred on the path, so half a pixel of inset keeps the outline inside
        // the widget. For 100 by 24 the shape is 99 by 23 and the radius 11.5, which makes the
        // ends full half circles.
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = shape.height() / 2;
        QColor fill = m_colour;
        fill.setAlphaF(0.18);
        QColor line = m_colour;
        line.setAlphaF(0.6);
        painter.setPen(QPen(line, 1));
        painter.setBrush(fill);
        painter.drawRoundedRect(shape, radius, radius);
        QColor ink = palette().color(QPalette::ButtonText);
        if (!isEnabled()) ink.setAlphaF(0.4);
        painter.setPen(ink);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    QColor m_colour;
};

} // namespace

// The ink is worked out from the label's present palette and stored as a fixed colour; a later
// switch between light and dark needs another call.
void LMDecisionButtons::secondaryInk(QLabel& label) {
    QPalette palette = label.palette();
    const bool dark = palette.color(QPalette::Window).lightness() < 128;
    palette.setColor(QPalette::WindowText, LMInk(LMHierarchy::secondary).foreground({dark, false}, palette));
    label.setPalette(palette);
}

// The button comes back without a parent and gets one once its layout belongs to a widget.
// `action` must hold a callable, since a click on an empty one throws std::bad_function_call.
QAbstractButton* LMDecisionButtons::btn(const QString& title, const QColor& colour,
                                        std::function<void()> action) {
    auto* button = new CapsuleButton(title, colour);
    QObject::connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

LMDecisionButtons::LMDecisionButtons(const QString& title, const std::optional<QString>& queueId,
                                     const std::optional<LMPerm>& perm, std::function<void()> onDone,
                                     QWidget* parent)
    : QWidget(parent)
    , m_model(title, queueId, perm, std::move(onDone)) {
    Look& look = Look::shared();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(static_cast<int>(look.space(5)));

    auto* titleLine = new QLabel(m_model.titleLine());
    titleLine->setFont(look.font(kCaption));
    titleLine->setWordWrap(true);
    // At most three lines.
    titleLine->setMaximumHeight(QFontMetrics(titleLine->font()).lineSpacing() * 3);
    column->addWidget(titleLine);

    // The early return leaves the button, spinner, note and field pointers null. update() uses
    // m_allow unchecked, so it must stay neither connected nor called on this path.
    if (m_model.macOnly()) {
        auto* only = new QLabel(LM::hostText("только на Mac"));
        only->setFont(look.font(kCaption2));
        LMDecisionButtons::secondaryInk(*only);
        column->addWidget(only);
        return;
    }

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    m_allow = btn(QStringLiteral("✅ Разрешить"), QColor(0x34, 0xC7, 0x59), [this] { m_model.run(true); });
    m_deny = btn(QStringLiteral("⛔ Отклонить"), QColor(0xFF, 0x3B, 0x30), [this] { m_model.run(false); });
    buttons->addWidget(m_allow);
    buttons->addWidget(m_deny);
    m_spinner = new LMWorking(std::nullopt, 12);
    buttons->addWidget(m_spinner);
    m_note = new QLabel;
    m_note->setFont(look.font(kCaption2));
    LMDecisionButtons::secondaryInk(*m_note);
    buttons->addWidget(m_note);
    buttons->addStretch(1);
    column->addLayout(buttons);

    if (m_model.showsAnswer()) {
        auto* answer = new QHBoxLayout;
        answer->setSpacing(5);
        m_field = new QLineEdit;
        m_field->setPlaceholderText(LM::hostText("Ответить словами…"));
        m_field->setFont(look.font(kCaption));
        // textEdited fires for typing but not for setText(), so update() can write the field
        // without the change coming back here.
        connect(m_field, &QLineEdit::textEdited, this,
                [this](const QString& text) { m_model.setText(text); });
        connect(m_field, &QLineEdit::returnPressed, this, [this] { m_model.send(); });
        m_send = new QPushButton(LM::hostText("Отправить"));
        m_send->setFont(look.font(kCaption));
        connect(m_send, &QPushButton::clicked, this, [this] { m_model.send(); });
        answer->addWidget(m_field, 1);
        answer->addWidget(m_send);
        column->addLayout(answer);
    }
    connect(&m_model, &LMDecisionButtonsModel::changed, this, &LMDecisionButtons::update);
    update();
}

void LMDecisionButtons::update() {
    const bool busy = m_model.busy();
    m_allow->setEnabled(!busy);
    m_deny->setEnabled(!busy);
    m_spinner->setVisible(busy);
    m_note->setText(m_model.note());
    m_note->setVisible(!m_model.note().isEmpty());
    if (m_field) {
        // Writing equal text would move the cursor to the end while someone types in the middle.
        // The texts differ after a send, which empties the model's text, and after a failure,
        // which can put the answer back.
        if (m_field->text() != m_model.text()) m_field->setText(m_model.text());
        m_send->setEnabled(m_model.canSend());
    }
}
