/*
 * Decides which boost buttons, label and result one task shows, and sends the presses on to
 * LMBoost. The state comes from the live board's item with the same id, with the constructor's
 * status as the fallback. A successful answer sets m_local, which overrides the board's boost flag
 * until the board agrees with it. Changes of state are announced through changed(), after which a
 * view is expected to read the getters again.
 */
#include "kit/gateway/Boost.h"

#include "kit/gateway/QueueLive.h"

const QString LMBoostButtonsModel::strongerModel = QStringLiteral("Claude Opus");
const QString LMBoostButtonsModel::helpPower =
    QStringLiteral("Ускорить: приоритет + свободный аккаунт + модель на ступень сильнее (со следующего шага) "
                   "+ помощники-субагенты. «Добавить ядер» одному агенту нельзя.");

LMBoostButtonsModel::LMBoostButtonsModel(QString id, QString status, QString via, bool compact,
                                         std::function<void()> onDone, LMQueueLive& live, QObject* parent)
    : QObject(parent)
    , m_id(std::move(id))
    , m_status(std::move(status))
    , m_via(std::move(via))
    , m_compact(compact)
    , m_onDone(std::move(onDone))
    , m_live(&live) {
    // The board is held by a QPointer, so it may be destroyed before this model; item() then finds
    // nothing and the getters use their fallbacks.
    connect(&live, &LMQueueLive::changed, this, &LMBoostButtonsModel::boardChanged);
}

std::optional<LMQueueItem> LMBoostButtonsModel::item() const {
    if (!m_live) return std::nullopt;
    for (const LMQueueItem& item : m_live->snapshot().items)
        if (item.id == m_id) return item;
    return std::nullopt;
}

QString LMBoostButtonsModel::status() const {
    const std::optional<LMQueueItem> found = item();
    return found ? found->status : m_status;
}

bool LMBoostButtonsModel::on() const {
    // The last successful answer wins over the board, whose snapshot may still be older than that
    // answer.
    if (m_local) return *m_local;
    const std::optional<LMQueueItem> found = item();
    return found && found->boost.value_or(false);
}

// Read from the board alone, with no local override: after a successful power boost this stays
// false until a snapshot carries boostPower.
bool LMBoostButtonsModel::power() const {
    const std::optional<LMQueueItem> found = item();
    return found && found->boostPower.value_or(false);
}

bool LMBoostButtonsModel::shown() const {
    // A boosted task stays visible even in a status that can't be boosted, so that the boost can
    // still be taken back.
    return !m_id.isEmpty() && (LMBoost::can(status()) || on());
}

QList<LMBoostButtonsModel::Button> LMBoostButtonsModel::buttons() const {
    if (!shown()) return {};
    const bool going = LMBoost::going(status());
    if (on()) {
        // Power is offered only for a task under way. For example, "working" and boosted without
        // power gives power and unboost, while "queued" and boosted gives unboost alone.
        if (going && !power()) return {Button::power, Button::unboost};
        return {Button::unboost};
    }
    if (going) return {Button::priority, Button::power};
    return {Button::priority};
}

QString LMBoostButtonsModel::label() const {
    if (!shown() || !on()) return {};
    return power() ? QStringLiteral("🚀 ускорена") : QStringLiteral("⚡ в приоритете");
}

QString LMBoostButtonsModel::labelHelp() const {
    QString help = QStringLiteral("Первая в очереди, аккаунт целиком её, «задач на аккаунт» её не режет");
    if (power()) help += QStringLiteral("; модель сильнее, помощники-субагенты");
    return help;
}

bool LMBoostButtonsModel::showsResult() const {
    if (!m_res) return false;
    // In compact mode a success is still shown when needOk is set, and a failure is shown in both
    // modes.
    return !(m_res->ok && m_compact && !m_res->needOk);
}

QString LMBoostButtonsModel::confirmTitle() const {
    return QStringLiteral("💸 Подтвердить ") + strongerModel + QStringLiteral(" (дороже)");
}

void LMBoostButtonsModel::appear() {
    if (shown() && m_live) m_live->start();
}

void LMBoostButtonsModel::run(bool power, bool okCost) {
    // One flag guards both run and unboost, so a model has at most one request under way; a press
    // meanwhile is dropped, not queued.
    if (m_busy) return;
    m_busy = true;
    emit changed();
    // The answer may come after the model is gone. The weak pointer turns it into a no-op then.
    QPointer<LMBoostButtonsModel> self(this);
    LMBoost::boost(m_id, power, okCost, m_via, [self](const LMBoostResult& result) {
        if (self) self->answered(result, true);
    });
}

void LMBoostButtonsModel::unboost() {
    if (m_busy) return;
    m_busy = true;
    emit changed();
    QPointer<LMBoostButtonsModel> self(this);
    LMBoost::unboost(m_id, m_via, [self](const LMBoostResult& result) {
        if (self) self->answered(result, false);
    });
}

void LMBoostButtonsModel::answered(const LMBoostResult& result, bool value) {
    m_busy = false;
    m_res = result;
    // A failure leaves m_local alone, so the buttons keep the state they had before the press.
    if (result.ok) m_local = value;
    emit changed();
    // Runs after changed(), when the busy flag, the result and the override are already up to
    // date.
    if (result.ok && m_onDone) m_onDone();
}

void LMBoostButtonsModel::boardChanged() {
    // Once the board shows what the last answer left, the board rules again; also when it got there
    // before the answer did.
    if (m_local) {
        const std::optional<LMQueueItem> found = item();
        // After a boost m_local is true: a snapshot with boost false keeps it, the first one with
        // boost true drops it. A task missing from the board counts as not boosted, which settles
        // an unboost.
        if (*m_local == (found && found->boost.value_or(false))) m_local.reset();
    }
    emit changed();
}
