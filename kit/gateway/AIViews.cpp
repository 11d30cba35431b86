/*
 * Draws the state of the model connection in three widgets: a one-line status, a form for
 * connecting a service, and a chat that embeds the form. Each listens to a changed signal and sets
 * what it shows in its own update, reading the state from the models it watches. Showing the
 * status line or the chat starts a refresh if the state is still checking. In the chat, changes to
 * the message list go through syncMessages, while growing text goes through a timer to drawGrown.
 */
#include "kit/gateway/AIViews.h"

#include "kit/basics/Strings.h"
#include "kit/components/Components.h"
#include "kit/gateway/DecisionButtons.h"
#include "kit/look/Look.h"
#include "kit/look/Palette.h"
#include "kit/look/Tokens.h"
#include "platform/Symbols.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kCaption = LMTokens::font::caption;
constexpr double kCallout = 12;
constexpr double kHeadline = 13;

bool darkOf(const QWidget& widget) {
    return widget.palette().color(QPalette::Window).lightness() < 128;
}

void tertiaryInk(QLabel& label) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText,
                     LMInk(LMHierarchy::tertiary).foreground({darkOf(label), false}, palette));
    label.setPalette(palette);
}

QLabel* wrapped(const QString& text, double size) {
    auto* label = new QLabel(text);
    label->setFont(Look::shared().font(size));
    label->setWordWrap(true);
    return label;
}

// A symbol and a text in one row.
QWidget* symbolLabel(const QString& symbol, QLabel*& text, const QColor& colour, double size) {
    // The text parameter hands the inner label back for later changes; the row owns it. The colour
    // is painted into the icon and does not reach the text.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto* icon = new QLabel;
    const int side = int(size + 2);
    icon->setPixmap(QPixmap::fromImage(Symbols::image(symbol, QSize(side, side), colour)));
    layout->addWidget(icon, 0, Qt::AlignTop);
    text = new QLabel;
    text->setFont(Look::shared().font(size, QFont::DemiBold));
    text->setWordWrap(true);
    layout->addWidget(text, 1);
    return row;
}

} // namespace

LMAIStatusLine::LMAIStatusLine(QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    m_dot = new LMStatusDot(Qt::gray, 6);
    m_text = new QLabel;
    m_text->setFont(Look::shared().font(11));
    LMDecisionButtons::secondaryInk(*m_text);
    row->addWidget(m_dot, 0, Qt::AlignVCenter);
    row->addWidget(m_text, 0, Qt::AlignVCenter);
    row->addStretch(1);
    connect(&LMAIConn::shared(), &LMAIConn::changed, this, &LMAIStatusLine::update);
    update();
}

void LMAIStatusLine::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A refresh ends in another state, so later showings do not ask the gateway again until
    // something sets checking.
    if (LMAIConn::shared().state() == LMAIConn::State::checking) LMAIConn::shared().refresh();
}

// Hides QWidget::update: inside this class the call rewrites the content instead of asking for a
// repaint.
void LMAIStatusLine::update() {
    const LMAIConn& ai = LMAIConn::shared();
    const bool dark = darkOf(*this);
    switch (ai.state()) {
    case LMAIConn::State::checking:
        // Returning early leaves the dot hidden and the text empty, so the line stays blank until
        // the state is known.
        m_dot->setVisible(false);
        m_text->clear();
        return;
    case LMAIConn::State::offline:
        m_dot->setColor(Qt::gray);
        m_text->setText(LM::hostText("ИИ: Tessalab не запущен"));
        break;
    case LMAIConn::State::none:
        m_dot->setColor(QColor(0xFF, 0x95, 0x00));
        m_text->setText(LM::hostText("ИИ не подключён"));
        break;
    case LMAIConn::State::ready:
        m_dot->setColor(LMTokens::status::good().resolve(dark));
        m_text->setText(LM::hostText("ИИ подключён: ") + ai.label());
        break;
    }
    m_dot->setVisible(true);
}

LMAIConnectView::LMAIConnectView(std::function<void()> onReady, LMAIConn& ai, QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(onReady), ai) {
    Look& look = Look::shared();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(int(look.space(10)));
    column->addWidget(
        symbolLabel(QStringLiteral("sparkles"), m_title, palette().color(QPalette::WindowText), kHeadline));

    m_offlineText = wrapped(LM::hostText("ИИ работает через Tessalab. Запусти Tessalab и нажми «Проверить "
                                         "снова» — подключённый там ИИ подхватится сам."),
                            kCallout);
    LMDecisionButtons::secondaryInk(*m_offlineText);
    column->addWidget(m_offlineText);
    m_recheck = new QPushButton(LM::hostText("Проверить снова"));
    m_recheck->setDefault(true);
    connect(m_recheck, &QPushButton::clicked, this, [this] { m_model.recheck(); });
    column->addWidget(m_recheck, 0, Qt::AlignLeft);

    m_instructions =
        wrapped(LM::hostText("Выбери сервис, получи у него ключ (кнопка откроет страницу), вставь "
                             "сюда. Ключ сохранится в Tessalab на этом устройстве."),
                kCallout);
    LMDecisionButtons::secondaryInk(*m_instructions);
    column->addWidget(m_instructions);
    m_picker = new QComboBox;
    m_picker->setAccessibleName(LM::hostText("Сервис"));
    // activated fires for the user's choice only. update refills the box on each change, and a
    // signal from that would call setPick and come back to update.
    connect(m_picker, &QComboBox::activated, this,
            [this](int index) { m_model.setPick(m_picker->itemData(index).toString()); });
    column->addWidget(m_picker, 0, Qt::AlignLeft);

    m_hint = wrapped(QString(), kCaption);
    tertiaryInk(*m_hint);
    column->addWidget(m_hint);

    m_keyRow = new QWidget;
    auto* keyRow = new QHBoxLayout(m_keyRow);
    keyRow->setContentsMargins(0, 0, 0, 0);
    m_key = new QLineEdit;
    m_key->setEchoMode(QLineEdit::Password);
    m_key->setPlaceholderText(LM::hostText("Ключ"));
    // textEdited for the same reason: setText in update does not set it off.
    connect(m_key, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.setKey(text); });
    // Return bypasses the button and its enabled state; connectService checks the key and the busy
    // flag itself.
    connect(m_key, &QLineEdit::returnPressed, this, [this] {
        if (const std::optional<LMAIService> svc = m_model.svc()) m_model.connectService(*svc);
    });
    auto* getKey = new QPushButton(LM::hostText("Получить ключ"));
    connect(getKey, &QPushButton::clicked, this, [this] {
        if (const std::optional<LMAIService> svc = m_model.svc()) LMAI::openKeyPage(*svc);
    });
    keyRow->addWidget(m_key, 1);
    keyRow->addWidget(getKey);
    column->addWidget(m_keyRow);

    m_actionRow = new QWidget;
    auto* actionRow = new QHBoxLayout(m_actionRow);
    actionRow->setContentsMargins(0, 0, 0, 0);
    QWidget* errorRow =
        symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), m_error, Qt::red, kCaption);
    // Replaces the semi-bold font that symbolLabel gave it. The limit of two lines below is
    // measured from this font, so the font has to be set first.
    m_error->setFont(look.font(kCaption));
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_error->setPalette(red);
    m_error->setMaximumHeight(QFontMetrics(m_error->font()).lineSpacing() * 2);
    m_error->setObjectName(QStringLiteral("error"));
    errorRow->setObjectName(QStringLiteral("errorRow"));
    actionRow->addWidget(errorRow);
    actionRow->addStretch(1);
    m_connect = new QPushButton;
    m_connect->setDefault(true);
    // A push button takes its size from its own text and icon, not from a layout inside it, so the
    // minimum width is set by hand below.
    auto* inside = new QHBoxLayout(m_connect);
    inside->setContentsMargins(8, 0, 8, 0);
    inside->setSpacing(6);
    m_spinner = new LMWorking(std::nullopt, 12);
    inside->addWidget(m_spinner);
    auto* title = new QLabel(LM::hostText("Подключить ИИ"));
    // Clicks on the label must reach the button under it.
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    inside->addWidget(title);
    // Room for the spinner beside the title.
    m_connect->setMinimumWidth(title->sizeHint().width() + 84);
    connect(m_connect, &QPushButton::clicked, this, [this] {
        if (const std::optional<LMAIService> svc = m_model.svc()) m_model.connectService(*svc);
    });
    actionRow->addWidget(m_connect);
    column->addWidget(m_actionRow);
    column->addStretch(1);

    connect(&m_model, &LMAIConnectModel::changed, this, &LMAIConnectView::update);
    update();
}

void LMAIConnectView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each showing asks for the services again, unless the state is offline, so a service
    // connected elsewhere in the meantime gets its tick.
    m_model.load();
}

// setKey emits changed, so update empties the field as well.
void LMAIConnectView::hideEvent(QHideEvent* event) {
    // The key is not kept past the view.
    m_model.setKey(QString());
    QWidget::hideEvent(event);
}

// Offline leaves the advice text and the recheck button. Otherwise the instructions and the picker
// show, and the key and action rows join them once the pick matches a loaded service.
void LMAIConnectView::update() {
    const bool offline = m_model.ai().state() == LMAIConn::State::offline;
    m_title->setText(offline ? LM::hostText("Tessalab не запущен") : LM::hostText("ИИ не подключён"));
    m_offlineText->setVisible(offline);
    m_recheck->setVisible(offline);
    m_instructions->setVisible(!offline);
    m_picker->setVisible(!offline);
    // Refilled from scratch, then the pick is restored; findData gives -1 for an unknown pick,
    // which leaves the box without a selection.
    m_picker->clear();
    for (const LMAIService& service : m_model.services())
        m_picker->addItem(service.name + (service.on ? QStringLiteral(" ✓") : QString()), service.id);
    m_picker->setCurrentIndex(m_picker->findData(m_model.pick()));
    m_picker->setEnabled(!m_model.services().isEmpty());
    const std::optional<LMAIService> svc = m_model.svc();
    const bool withService = !offline && svc.has_value();
    m_hint->setText(svc ? svc->hint : QString());
    m_hint->setVisible(withService && !svc->hint.isEmpty());
    m_keyRow->setVisible(withService);
    m_actionRow->setVisible(withService);
    // While the user types, the two texts already match and the field is left alone; setting it
    // would move the cursor to the end.
    if (m_key->text() != m_model.key()) m_key->setText(m_model.key());
    m_error->setText(m_model.error());
    // The parent is the row made by symbolLabel, so the icon appears and goes together with the
    // text.
    m_error->parentWidget()->setVisible(!m_model.error().isEmpty());
    m_spinner->setVisible(m_model.busy());
    m_connect->setEnabled(m_model.canConnect());
}

LMAIChatView::LMAIChatView(const QString& context, const QString& rule, QStringList quick,
                           std::function<void(const QString&)> onAnswer, QWidget* parent)
    : QWidget(parent)
    , m_chat(context, rule)
    , m_quick(std::move(quick))
    , m_onAnswer(std::move(onAnswer)) {
    Look& look = Look::shared();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_checking = new LMWorking(std::nullopt, 18);
    column->addWidget(m_checking, 0, Qt::AlignHCenter);
    m_connect = new LMAIConnectView;
    column->addWidget(m_connect);

    m_chatPane = new QWidget;
    auto* pane = new QVBoxLayout(m_chatPane);
    pane->setContentsMargins(0, 0, 0, 0);
    pane->setSpacing(8);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget;
    m_messages = new QVBoxLayout(list);
    m_messages->setContentsMargins(0, 0, 0, 0);
    m_messages->setSpacing(8);
    // The stretch stays the last item: bubbles are inserted before it, at count() - 1, and it
    // holds them at the top.
    m_messages->addStretch(1);
    scroll->setWidget(list);
    pane->addWidget(scroll, 1);

    m_suggestionRow = new QWidget;
    m_suggestionRow->setObjectName(QStringLiteral("suggestion"));
    m_suggestionRow->setAttribute(Qt::WA_StyledBackground);
    // The selector names the row, so the label and the button inside keep their own look. An alpha
    // of 26 out of 255 is about ten percent.
    m_suggestionRow->setStyleSheet(
        QStringLiteral("#suggestion { background: rgba(175, 82, 222, 26); border-radius: 8px; }"));
    auto* suggestion = new QHBoxLayout(m_suggestionRow);
    suggestion->setContentsMargins(8, 8, 8, 8);
    m_suggestion = wrapped(QString(), kCallout);
    m_suggestion->setMaximumHeight(QFontMetrics(m_suggestion->font()).lineSpacing() * 3);
    suggestion->addWidget(m_suggestion, 1);
    auto* answerButton = new QPushButton(LM::hostText("Ответить так"));
    connect(answerButton, &QPushButton::clicked, this, [this] {
        if (const std::optional<QString> answer = m_chat.suggestion(); answer && m_onAnswer)
            m_onAnswer(*answer);
    });
    suggestion->addWidget(answerButton);
    pane->addWidget(m_suggestionRow);

    m_quickRow = new QWidget;
    auto* quickRow = new QHBoxLayout(m_quickRow);
    quickRow->setContentsMargins(0, 0, 0, 0);
    for (const QString& question : m_quick) {
        auto* button = new QPushButton(question);
        button->setFont(look.font(kCaption));
        connect(button, &QPushButton::clicked, this, [this, question] {
            // The model is read at the click, so a change made in the menu applies to the next
            // question.
            if (const std::optional<LMAIModel>& model = LMAIConn::shared().model())
                m_chat.send(question, *model);
        });
        quickRow->addWidget(button);
        m_quickButtons.append(button);
    }
    quickRow->addStretch(1);
    pane->addWidget(m_quickRow);

    auto* input = new QHBoxLayout;
    m_field = new QLineEdit;
    m_field->setPlaceholderText(LM::hostText("Спросить ИИ…"));
    connect(m_field, &QLineEdit::textChanged, this, &LMAIChatView::update);
    connect(m_field, &QLineEdit::returnPressed, this, &LMAIChatView::sendTyped);
    input->addWidget(m_field, 1);
    m_models = new QToolButton;
    m_models->setPopupMode(QToolButton::InstantPopup);
    m_models->setMenu(new QMenu(m_models));
    input->addWidget(m_models);
    m_send = new QPushButton(LM::hostText("Отправить"));
    connect(m_send, &QPushButton::clicked, this, &LMAIChatView::sendTyped);
    input->addWidget(m_send);
    pane->addLayout(input);
    column->addWidget(m_chatPane, 1);

    // Pieces of a reply may come thousands at once: they are drawn at the screen's pace.
    m_frame = new QTimer(this);
    m_frame->setSingleShot(true);
    connect(m_frame, &QTimer::timeout, this, &LMAIChatView::drawGrown);
    connect(&m_chat, &LMAIChat::changed, this, &LMAIChatView::syncMessages);
    // Many pieces share one draw: the first starts the timer, the rest find it running, and
    // drawGrown reads whatever text is there by then. At 60 Hz the wait is 1000 / 60 = 16.7,
    // rounded to 17 ms; at 144 Hz it is 7 ms. No screen, or a rate of 1 or less, counts as 60.
    connect(&m_chat, &LMAIChat::grew, this, [this] {
        if (m_frame->isActive()) return;
        const QScreen* shown = screen();
        const double rate = shown && shown->refreshRate() > 1 ? shown->refreshRate() : 60;
        m_frame->start(std::max(1, static_cast<int>(std::lround(1000 / rate))));
    });
    connect(&LMAIConn::shared(), &LMAIConn::changed, this, &LMAIChatView::update);
    syncMessages();
}

void LMAIChatView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (LMAIConn::shared().state() == LMAIConn::State::checking) LMAIConn::shared().refresh();
}

// Return in the field comes here too, so the button's enabled state serves as the check for a busy
// chat or blank text. The model is tested before the field is cleared, so that the typed text is
// not lost when there is none.
void LMAIChatView::sendTyped() {
    if (!m_send->isEnabled()) return;
    const std::optional<LMAIModel>& model = LMAIConn::shared().model();
    if (!model) return;
    const QString text = m_field->text();
    m_field->clear();
    m_chat.send(text, *model);
}

// A user's text is shown as it is, even if it contains the mark. From an answer the marked line is
// cut, as it belongs to the suggestion row; while nothing but that line has come, the body is
// empty and the dots remain.
QString LMAIChatView::bubbleText(const LMAIChat::Msg& msg) {
    const QString shown = msg.role == QStringLiteral("user") ? msg.text : LMAI::split(msg.text).body;
    if (shown.isEmpty() && msg.streaming) return QStringLiteral("…");
    return shown;
}

namespace {

QString bubbleStyle(const QColor& colour) {
    // An alpha of 31 out of 255 is about twelve percent, so the colour is a light tint behind the
    // text.
    return QStringLiteral("#bubble { background: rgba(%1, %2, %3, 31); border-radius: 10px; }")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue());
}

QColor assistantColour(bool error) {
    return error ? QColor(0xFF, 0x3B, 0x30) : QColor(0xAF, 0x52, 0xDE);
}

} // namespace

// Builds the row for one message and also records it in m_bubbles, so calls must come in message
// order. The caller puts the row into the column. The gap of 40 is on the left for the user and on
// the right for an answer.
QWidget* LMAIChatView::bubble(const LMAIChat::Msg& msg) {
    const bool user = msg.role == QStringLiteral("user");
    QColor colour = user ? palette().color(QPalette::Highlight) : assistantColour(msg.error);
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel(bubbleText(msg));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setFont(Look::shared().body());
    text->setContentsMargins(8, 8, 8, 8);
    text->setObjectName(QStringLiteral("bubble"));
    text->setStyleSheet(bubbleStyle(colour));
    if (user) layout->addSpacing(40);
    layout->addWidget(text, 1);
    if (!user) layout->addSpacing(40);
    m_bubbles.append(Bubble{msg.id, row, text, msg.error});
    return row;
}

// Labels in message order, still owned by their rows; a later syncMessages may delete some of
// them.
QList<QLabel*> LMAIChatView::bubbles() const {
    QList<QLabel*> out;
    for (const Bubble& b : m_bubbles)
        out.append(b.text);
    return out;
}

// Matches rows to messages by id. Deleting a layout item does not delete its widget, so the rows
// survive being taken out of the column. After a retry the question and the placeholder have new
// ids: two rows are built and the two old ones deleted, while earlier rows are used again.
void LMAIChatView::syncMessages() {
    m_frame->stop();
    QList<Bubble> old = std::move(m_bubbles);
    m_bubbles.clear();
    // Out of the column, then back in the messages' order; a bubble goes only with its message.
    while (m_messages->count() > 1)
        delete m_messages->takeAt(0);
    for (const LMAIChat::Msg& msg : m_chat.msgs()) {
        const auto found =
            std::find_if(old.begin(), old.end(), [&](const Bubble& b) { return b.id == msg.id; });
        if (found == old.end()) {
            m_messages->insertWidget(m_messages->count() - 1, bubble(msg));
            continue;
        }
        Bubble kept = *found;
        old.erase(found);
        const QString shown = bubbleText(msg);
        if (kept.text->text() != shown) kept.text->setText(shown);
        // An answer turns red when its placeholder becomes an error; user bubbles keep the
        // highlight colour.
        if (kept.error != msg.error && msg.role != QStringLiteral("user")) {
            kept.text->setStyleSheet(bubbleStyle(assistantColour(msg.error)));
            kept.error = msg.error;
        }
        m_messages->insertWidget(m_messages->count() - 1, kept.row);
        // Appended in the messages' order, because drawGrown pairs the two lists by index.
        m_bubbles.append(kept);
    }
    for (const Bubble& gone : old)
        delete gone.row;
    update();
}

// Touches just the text of a message that is still streaming and leaves the column as it is. The
// counter goes up once per timer draw, even if no text changed.
void LMAIChatView::drawGrown() {
    ++m_grownDraws;
    const QList<LMAIChat::Msg>& msgs = m_chat.msgs();
    // Sizes and ids are compared, so a row that does not belong to the message at its index is
    // left alone.
    for (qsizetype i = 0; i < msgs.size() && i < m_bubbles.size(); ++i) {
        if (!msgs[i].streaming || m_bubbles[i].id != msgs[i].id) continue;
        const QString shown = bubbleText(msgs[i]);
        if (m_bubbles[i].text->text() != shown) m_bubbles[i].text->setText(shown);
    }
}

// One of three panes shows: the chat when the state is ready and a model is set, the spinner while
// checking, the connection form otherwise. It also runs whenever the typed text changes, since the
// Send button depends on it. As in the status line, the name hides QWidget::update.
void LMAIChatView::update() {
    const LMAIConn& ai = LMAIConn::shared();
    const bool chatting = ai.state() == LMAIConn::State::ready && ai.model();
    m_chatPane->setVisible(chatting);
    m_checking->setVisible(ai.state() == LMAIConn::State::checking);
    m_connect->setVisible(!chatting && ai.state() != LMAIConn::State::checking);

    const std::optional<QString> answer = m_chat.suggestion();
    // Without m_onAnswer the row stays hidden, since nothing would take the answer.
    m_suggestionRow->setVisible(answer && m_onAnswer);
    m_suggestion->setText(LM::hostText("Совет: ") + answer.value_or(QString()));
    m_quickRow->setVisible(m_chat.msgs().isEmpty() && !m_quick.isEmpty());
    for (QPushButton* button : m_quickButtons)
        button->setEnabled(!m_chat.busy());
    m_send->setEnabled(!m_chat.busy() && !m_field->text().trimmed().isEmpty());

    m_models->setText(ai.label());
    QMenu* menu = m_models->menu();
    menu->clear();
    for (const LMAIModel& model : LMAI::rank(ai.models()))
        menu->addAction(model.label, this, [model] { LMAIConn::shared().choose(model); });
}
