/*
 * Holds a local copy of the gateway's pending requests and of its chief settings, and sends
 * decisions, answers and mode changes back. A repeating timer set by start() calls refresh(),
 * whose two independent requests update their own fields and emit changed(). setModeA() shows the
 * new mode before the reply comes, while decide() and answer() mark an id as busy and meet again
 * in finish(). The reply callbacks hold a QPointer, so one that runs after the store is gone does
 * nothing.
 */
#include "kit/gateway/Decisions.h"

#include "kit/gateway/Gateway.h"
#include "platform/Clock.h"

#include <QPointer>

#include <cmath>

LMDecisionStore& LMDecisionStore::shared() {
    static LMDecisionStore* store = new LMDecisionStore();
    return *store;
}

LMDecisionStore::LMDecisionStore(QObject* parent)
    : QObject(parent) {}

LMDecisionStore::~LMDecisionStore() = default;

void LMDecisionStore::start(const QString& via, double every) {
    m_via = via;
    // Asks at once instead of leaving the first load to the timer.
    refresh();
    m_timer.reset();
    const QPointer<LMDecisionStore> guard(this);
    // Negative seconds count as 0 and parts of a millisecond are cut: 2.5 gives 2500 ms.
    m_timer = Clock::shared().after(
        std::chrono::milliseconds(static_cast<qint64>(std::max(0.0, every) * 1000.0)),
        [guard] {
            if (guard) guard->refresh();
        },
        Clock::Repeat::repeating);
}

void LMDecisionStore::stop() {
    m_timer.reset();
}

void LMDecisionStore::refresh() {
    const QPointer<LMDecisionStore> guard(this);
    LMDecisions::pending([guard](const std::optional<QList<LMPerm>>& perms) {
        // Without a list in the reply the old one stays; a list that did come replaces it, even an
        // empty one.
        if (!guard || !perms) return;
        guard->m_perms = *perms;
        emit guard->changed();
    });
    LMDecisions::call(
        QLatin1String(LMGateway::chiefPath), std::nullopt, true, [guard](const LMGatewayResult& result) {
            const QJsonValue* value = std::get_if<QJsonValue>(&result);
            if (!guard || !value) return;
            const QJsonValue settings = value->toObject().value(QStringLiteral("settings"));
            if (!settings.isObject()) return;
            const QJsonObject s = settings.toObject();
            // Settings without an `auto` key mark the gateway as legacy, which setModeA() passes
            // on when it builds its change.
            guard->m_legacy = !s.contains(QStringLiteral("auto"));
            const QJsonValue answerMax = s.value(QStringLiteral("answerMax"));
            // Cut toward zero and held at 1e9 so that the cast to int cannot overflow: 12.7 gives
            // 12, 5e9 gives 1000000000.
            if (answerMax.isDouble() && answerMax.toDouble() > 0)
                guard->m_answerMax = static_cast<int>(std::min(std::trunc(answerMax.toDouble()), 1e9));
            guard->m_auto = LMDecisions::mode(s);
            emit guard->changed();
        });
}

void LMDecisionStore::setModeA(bool on) {
    const LMDecisions::ModeChange change = LMDecisions::settings(on, m_auto, m_legacy, m_answerMax);
    if (m_auto == change.word) return;
    const std::optional<QString> before = m_auto;
    // Shown at once; a refusal takes it back.
    m_auto = change.word;
    emit changed();
    const QJsonObject body{{QStringLiteral("action"), QStringLiteral("settings")},
                           {QStringLiteral("settings"), change.settings},
                           {QStringLiteral("via"), m_via}};
    const QPointer<LMDecisionStore> guard(this);
    LMDecisions::call(QLatin1String(LMGateway::chiefPath), body, true,
                      [guard, before](const LMGatewayResult& result) {
                          if (!guard) return;
                          if (std::holds_alternative<QJsonValue>(result)) {
                              // The settings read back from the gateway then replace the value
                              // shown early.
                              guard->refresh();
                              return;
                          }
                          guard->m_auto = before;
                          emit guard->changed();
                      });
}

void LMDecisionStore::decide(const LMPerm& perm, bool allow) {
    m_busy.insert(perm.id);
    emit changed();
    const QPointer<LMDecisionStore> guard(this);
    // Copied, because the callback may outlive the caller's `perm`.
    const QString id = perm.id;
    LMDecisions::decide(id, allow, [guard, id](bool ok, const QString& text) {
        if (guard) guard->finish(id, ok, text, true);
    });
}

void LMDecisionStore::answer(const QString& id, const QString& text) {
    m_busy.insert(id);
    emit changed();
    const QPointer<LMDecisionStore> guard(this);
    LMDecisions::answer(id, text, [guard, id](bool ok, const QString& result) {
        if (guard) guard->finish(id, ok, result, false);
    });
}

// The id is freed and the text kept on failure too, so the request can be tried again with the
// reason at hand. Only decide() passes `dropRequest`; answer() leaves m_perms alone.
void LMDecisionStore::finish(const QString& id, bool ok, const QString& text, bool dropRequest) {
    m_busy.remove(id);
    m_note.insert(id, text);
    if (ok && dropRequest) m_perms.removeIf([&id](const LMPerm& p) { return p.id == id; });
    emit changed();
    // Called after changed(), when the list is already up to date.
    if (ok && onDecided) onDecided();
}

QList<LMPerm> LMDecisionStore::perms(const QString& project) const {
    // Only the argument is lower-cased, so the stored project has to be in lower case already:
    // "Site" finds "site".
    const QString key = project.toLower();
    QList<LMPerm> result;
    for (const LMPerm& p : m_perms)
        if (p.project == key) result.append(p);
    return result;
}
