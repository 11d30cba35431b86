/*
 * Runs the actions on a waiting item and the two-way mode choice, without touching widgets. run()
 * and send() mark the model busy, pass the request to LMDecisions and both end in finished(),
 * which clears the mark, keeps the reply's text as the note and calls m_onDone on success. The
 * mode bar keeps no mode of its own: it reads and sets the one in its store and passes the store's
 * signal on.
 */
#include "kit/gateway/DecisionControls.h"

#include "platform/Text.h"

LMDecisionButtonsModel::LMDecisionButtonsModel(QString title, std::optional<QString> queueId,
                                               std::optional<LMPerm> perm, std::function<void()> onDone,
                                               QObject* parent)
    : QObject(parent)
    , m_title(std::move(title))
    , m_queueId(std::move(queueId))
    , m_perm(std::move(perm))
    , m_onDone(std::move(onDone)) {}

QString LMDecisionButtonsModel::titleLine() const {
    return (m_perm ? QStringLiteral("🔒 ") : QStringLiteral("❓ ")) + m_title;
}

void LMDecisionButtonsModel::setText(const QString& text) {
    if (m_text == text) return;
    m_text = text;
    emit changed();
}

bool LMDecisionButtonsModel::canSend() const {
    return !m_busy && !Text::isBlankText(m_text);
}

// With both a request and a question, the buttons decide the request and the question is left to
// send().
void LMDecisionButtonsModel::run(bool allow) {
    // An item with neither a request nor a question has nothing to send: the press does nothing,
    // instead of leaving the buttons busy for good.
    if (!m_perm && !m_queueId) return;
    m_busy = true;
    emit changed();
    // The reply may come after the owning widget has gone; the guard is then null and the result
    // is dropped.
    const QPointer<LMDecisionButtonsModel> guard(this);
    auto done = [guard](bool ok, const QString& text) {
        if (guard) guard->finished(ok, text);
    };
    if (m_perm)
        LMDecisions::decide(m_perm->id, allow, done);
    else
        // A question is always answered in words.
        LMDecisions::answer(*m_queueId, allow ? LMDecisions::yes : LMDecisions::no, done);
}

void LMDecisionButtonsModel::send() {
    const QString answer = m_text.trimmed();
    if (!m_queueId || answer.isEmpty()) return;
    m_busy = true;
    // Cleared before the signal so that listeners see an empty text; the copy in `answer` is what
    // can be put back.
    m_text.clear();
    emit changed();
    const QPointer<LMDecisionButtonsModel> guard(this);
    LMDecisions::answer(*m_queueId, answer, [guard, answer](bool ok, const QString& text) {
        if (!guard) return;
        // A failed answer is not lost: it goes back into the field unless something new was typed.
        if (!ok && guard->m_text.isEmpty()) guard->m_text = answer;
        guard->finished(ok, text);
    });
}

void LMDecisionButtonsModel::finished(bool ok, const QString& text) {
    m_busy = false;
    m_note = text;
    emit changed();
    // Comes last so that the callback finds the busy mark already cleared and the note in place.
    if (ok && m_onDone) m_onDone();
}

LMAutoModeBarModel::LMAutoModeBarModel(LMDecisionStore& store, QObject* parent)
    : QObject(parent)
    , m_store(&store) {
    connect(&store, &LMDecisionStore::changed, this, &LMAutoModeBarModel::changed);
}

bool LMAutoModeBarModel::known() const {
    return m_store && m_store->autoMode().has_value();
}

// modeA() is also true while the mode is unknown, so without known() this option would look chosen
// too early.
bool LMAutoModeBarModel::aMarked() const {
    return known() && m_store->modeA();
}

bool LMAutoModeBarModel::bMarked() const {
    return known() && m_store->autoMode() == QStringLiteral("off");
}

// known() also covers a store that has been deleted, as m_store is then null.
void LMAutoModeBarModel::pressA() {
    if (known()) m_store->setModeA(true);
}

void LMAutoModeBarModel::pressB() {
    if (known()) m_store->setModeA(false);
}
