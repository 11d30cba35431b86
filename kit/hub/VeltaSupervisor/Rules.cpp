/*
 * Turns what was observed about one module, together with the settings, into a state, a text for
 * the person and at most one step to take, without starting anything itself. The checks run in
 * order and the first match wins, so an earlier condition hides the later ones. Carrying out the
 * step and counting the try are left to LMSupervisor::step. A separate pass folds a list of
 * finished statuses into one overall state.
 */
#include "kit/hub/VeltaSupervisor.h"
#include "platform/PlatformWords.h"

namespace LMSupervisorRules {

namespace {

using S = LMModule::Start;
using State = LMModuleState;

const char* const kTrying = "запускаю";
const char* const kLater = "не поднялся, попробую позже";
const char* const kNotInstalled = "не установлен";
const char* const kRunning = "работает";

LMSupervisorDecision quiet(State state, const QString& detail) {
    return {state, detail, LMSupervisorStep::none()};
}
LMSupervisorDecision quiet(State state, const char* detail) {
    return quiet(state, QString::fromUtf8(detail));
}

} // namespace

LMSupervisorDecision decide(const LMModule& module, const LMModuleProbe& probe,
                            const LMVeltaSettings& settings, const std::optional<LMModuleStatus>& partOf) {
    // The kit itself and parts of other modules come before the role and the switch-off, so they
    // are never `elsewhere` or `off`.
    if (module.start == S::core) return quiet(State::ok, "ядро");
    if (module.start == S::part) {
        // No parent status was handed in: the part stays idle with an empty text instead of being
        // called failed.
        if (!partOf) return quiet(State::idle, "");
        if (partOf->state != State::ok) return quiet(partOf->state, partOf->detail);
        const std::optional<LMModule> parent = LMModule::find(module.parent.value_or(QString()));
        return quiet(State::ok, QStringLiteral("работает вместе с ") +
                                    (parent ? parent->ru : QStringLiteral("основным модулем")));
    }
    if (!module.roles.contains(settings.role))
        return quiet(State::elsewhere, PlatformWords::apply(QStringLiteral("работает на основном Маке")));
    // Being switched off only withholds the step: a module started by other means is reported as
    // running, yet its state stays off.
    if (settings.disabled.contains(module.id))
        return quiet(State::off, probe.running ? "работает, но Вельта его не поднимает"
                                               : "выключен: Вельта его не поднимает");
    // Only agents the system does not know count here. One that is known but not running now is
    // still ok for a timer.
    if (module.start == S::timer)
        return probe.agentsAbsent.isEmpty() ? quiet(State::ok, "обновляется по расписанию")
                                            : quiet(State::missing, kNotInstalled);
    // Before the per-kind rules: a service that is not installed is missing, not failed.
    if (!probe.installed && probe.agentsMissing.isEmpty()) return quiet(State::missing, kNotInstalled);
    if (module.start == S::login) {
        if (probe.running) return quiet(State::ok, kRunning);
        // Closed by the person after the one opening of this boot: stays closed until the next.
        if (probe.openedThisBoot) return quiet(State::idle, "закрыт вручную — откроется при следующем входе");
        if (probe.triesLeft) return {State::waiting, QString::fromUtf8(kTrying), LMSupervisorStep::open()};
        return quiet(State::failed, kLater);
    }
    if (module.start == S::demand)
        return probe.running ? quiet(State::ok, "открыт")
                             : quiet(State::idle, "откроется, когда понадобится");

    // A service.
    if (probe.running && probe.agentsMissing.isEmpty()) return quiet(State::ok, kRunning);
    // Also reached while the service runs: with one of two agents up, the other still gets its
    // start. Known agents that are down come before unknown ones, which are reported only when
    // nothing is left to start.
    if (!probe.agentsMissing.isEmpty()) {
        if (probe.triesLeft)
            return {State::waiting, QString::fromUtf8(kTrying),
                    LMSupervisorStep::startAgents(probe.agentsMissing)};
        return quiet(State::failed, kLater);
    }
    if (!probe.agentsAbsent.isEmpty())
        return quiet(State::failed, QStringLiteral("нет службы ") + probe.agentsAbsent.first() +
                                        QStringLiteral(" — поставит Тарнел"));
    if (probe.triesLeft) return {State::waiting, QString::fromUtf8(kTrying), LMSupervisorStep::open()};
    return quiet(State::failed, kLater);
}

// The list below is the ranking: one failed module outweighs any number of waiting ones. The
// states idle, off and elsewhere do not count, and an empty list gives ok.
LMModuleState worst(const QList<LMModuleStatus>& statuses) {
    const auto any = [&](State state) {
        return std::any_of(statuses.begin(), statuses.end(),
                           [state](const LMModuleStatus& s) { return s.state == state; });
    };
    for (const State state : {State::failed, State::waiting, State::missing})
        if (any(state)) return state;
    return State::ok;
}

} // namespace LMSupervisorRules
