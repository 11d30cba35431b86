/*
 * Holds the logic behind two screens, one that connects a service with a key and one that chats.
 * LMAIConnectModel passes on the changed signal of LMAIConn, loads the services, saves a key and
 * then refreshes the models. LMAIChat keeps the messages, streams an answer into a placeholder and
 * turns to the next ranked model when one fails. Both ignore replies that come after they are
 * destroyed, and a busy flag keeps a second key or question from being sent meanwhile.
 */
#include "kit/gateway/AI.h"

#include "platform/Uuid.h"

#include <QPointer>

// ai is kept as a bare pointer and must outlive this model.
LMAIConnectModel::LMAIConnectModel(std::function<void()> onReady, LMAIConn& ai, QObject* parent)
    : QObject(parent)
    , m_onReady(std::move(onReady))
    , m_ai(&ai) {
    QObject::connect(m_ai, &LMAIConn::changed, this, &LMAIConnectModel::changed);
}

void LMAIConnectModel::setPick(const QString& id) {
    m_pick = id;
    emit changed();
}

void LMAIConnectModel::setKey(const QString& key) {
    m_key = key;
    emit changed();
}

std::optional<LMAIService> LMAIConnectModel::svc() const {
    for (const LMAIService& service : m_services)
        if (service.id == m_pick) return service;
    return std::nullopt;
}

namespace {

// Blanks and tabs only: the button's rule, which the hand-over's wider trimming then follows.
QString trimBlanks(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c.isSpace() && c != QLatin1Char('\n') && c != QLatin1Char('\r'); };
    while (start < end && blank(text[start]))
        ++start;
    while (end > start && blank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

} // namespace

bool LMAIConnectModel::canConnect() const {
    // connectService repeats both checks, because Return in the key field reaches it without the
    // button.
    return !m_busy && trimBlanks(m_key).size() >= 3;
}

void LMAIConnectModel::load() {
    if (m_ai->state() == LMAIConn::State::offline) return;
    loadServices();
}

void LMAIConnectModel::loadServices() {
    QPointer<LMAIConnectModel> self(this);
    LMAI::services([self](const QList<LMAIService>& list) {
        if (!self) return;
        self->m_services = list;
        // A pick that is still listed is kept. An empty list leaves it alone too, so it survives a
        // failed call.
        if (!list.isEmpty() && std::none_of(list.begin(), list.end(),
                                            [&](const LMAIService& s) { return s.id == self->m_pick; }))
            self->m_pick = list.first().id;
        emit self->changed();
    });
}

void LMAIConnectModel::recheck() {
    m_ai->setState(LMAIConn::State::checking);
    QPointer<LMAIConnectModel> self(this);
    m_ai->refresh([self] {
        if (!self) return;
        if (self->m_ai->state() != LMAIConn::State::offline) self->loadServices();
        if (self->m_onReady) self->m_onReady();
    });
}

void LMAIConnectModel::connectService(const LMAIService& svc) {
    const QString key = m_key.trimmed();
    if (key.size() < 3 || m_busy) return;
    // Stays set through the save and the refresh after it, so the button does not come back in
    // between.
    m_busy = true;
    m_error.clear();
    emit changed();
    QPointer<LMAIConnectModel> self(this);
    LMAI::connect(svc, key, [self](const LMGatewayResult& result) {
        if (!self) return;
        if (const LMBusyFailure* failure = std::get_if<LMBusyFailure>(&result)) {
            self->m_busy = false;
            self->m_error = failure->description;
            emit self->changed();
            return;
        }
        // The key is dropped once the save has gone through; a failed save leaves it in place for
        // another try.
        self->m_key.clear();
        emit self->changed();
        self->m_ai->refresh([self] {
            if (!self) return;
            self->m_busy = false;
            if (self->m_ai->state() == LMAIConn::State::ready) {
                emit self->changed();
                if (self->m_onReady) self->m_onReady();
                return;
            }
            self->m_error = QStringLiteral("Ключ сохранён, но моделей нет — проверь ключ");
            emit self->changed();
        });
    });
}

LMAIChat::LMAIChat(QString context, QString rule, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
    , m_rule(std::move(rule)) {}

// The pointer holds only until m_msgs changes, which is why the callbacks keep the id instead.
LMAIChat::Msg* LMAIChat::find(const QUuid& id) {
    for (Msg& msg : m_msgs)
        if (msg.id == id) return &msg;
    return nullptr;
}

void LMAIChat::send(const QString& text, const LMAIModel& model) {
    const QString question = text.trimmed();
    if (question.isEmpty() || m_busy) return;
    // Taken before the question is added, so the question goes out once, as the text. Failed
    // answers and empty messages are left out.
    QList<LMAIHistoryEntry> history;
    for (const Msg& msg : m_msgs)
        if (!msg.error && !msg.text.isEmpty()) history.append({msg.role, msg.text});
    m_msgs.append(Msg{newUuid(), QStringLiteral("user"), question, false, false});
    const QUuid placeholder = newUuid();
    m_msgs.append(Msg{placeholder, QStringLiteral("assistant"), QString(), true, false});
    m_busy = true;
    emit changed();

    QPointer<LMAIChat> self(this);
    auto onDelta = [self, placeholder](const QString& sofar) {
        if (!self) return;
        if (Msg* msg = self->find(placeholder)) msg->text = sofar;
        emit self->grew(placeholder);
    };
    auto done = [self, placeholder, question, model](const LMAIChatResult& result) {
        if (!self) return;
        // Has to be cleared before the retry below, since send returns at once while busy.
        self->m_busy = false;
        if (const QString* answer = std::get_if<QString>(&result)) {
            self->m_tried.clear();
            if (Msg* msg = self->find(placeholder)) {
                msg->text = answer->trimmed();
                msg->streaming = false;
            }
            emit self->changed();
            return;
        }
        // A failed model is not asked again for this question. The question and its placeholder
        // are still the last two messages, so they are removed and send adds them anew, with fresh
        // ids, for the next model. After maxTries failed models, or when none is left, the error
        // text goes into the placeholder.
        self->m_tried.insert(model.id);
        if (self->m_tried.size() < maxTries) {
            LMAIConn& ai = LMAIConn::shared();
            for (const LMAIModel& next : LMAI::rank(ai.models())) {
                if (self->m_tried.contains(next.id)) continue;
                self->m_msgs.removeLast();
                self->m_msgs.removeLast();
                ai.setModel(next);
                self->send(question, next);
                return;
            }
        }
        self->m_tried.clear();
        if (Msg* msg = self->find(placeholder)) {
            msg->text = QStringLiteral("⚠️ ") + std::get<LMBusyFailure>(result).description;
            msg->streaming = false;
            msg->error = true;
        }
        emit self->changed();
    };
    // The context goes out again with each question, because the history holds the bare questions
    // without it.
    LMAI::chat(model.id, LMAI::advisorPrompt(m_context, m_rule, question), history, onDelta, done);
}

// Looks at the newest answer that did not fail. If that one has no marked line there is no
// suggestion; older answers are not searched.
std::optional<QString> LMAIChat::suggestion() const {
    if (m_busy) return std::nullopt;
    for (auto it = m_msgs.crbegin(); it != m_msgs.crend(); ++it)
        if (it->role == QStringLiteral("assistant") && !it->error) return LMAI::split(it->text).answer;
    return std::nullopt;
}
