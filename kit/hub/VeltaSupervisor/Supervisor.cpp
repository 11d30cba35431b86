/*
 * A tick probes the catalogue's modules, lets the rules decide, carries out the steps and gathers
 * the statuses. A memory kept in a JSON file between ticks limits how often a module is tried and
 * remembers which ones were opened since this boot. Parts are judged in a second pass, because
 * they take their state from a parent's finished status. With `act` false nothing is started and
 * nothing is saved.
 */
#include "kit/hub/VeltaSupervisor.h"

#include "platform/Json.h"

#include <QJsonArray>

#include <algorithm>
#include <mutex>

namespace {

// A try exactly `window` old no longer counts. If the clock was set back, a recorded time can lie
// after `now`; its age is then negative and it still counts.
bool withinWindow(double time, double now) {
    return now - time < LMSupervisorMemory::window;
}

// One item that is no number refuses the whole list, while an empty array gives an empty list.
std::optional<QList<double>> numbers(const QJsonValue& json) {
    if (!json.isArray()) return std::nullopt;
    QList<double> out;
    for (const QJsonValue& item : json.toArray()) {
        if (!item.isDouble()) return std::nullopt;
        out.append(item.toDouble());
    }
    return out;
}

LMSupervisorMemory readMemory() {
    const std::optional<QJsonValue> json = LMMenuBar::readJSON(LMSupervisor::memoryFile());
    return json ? LMSupervisorMemory::fromJson(*json).value_or(LMSupervisorMemory{}) : LMSupervisorMemory{};
}

} // namespace

// An id never tried has an empty list, so its count is 0. Once `limit` tries lie inside the
// window, the module has to wait until the oldest of them leaves it.
bool LMSupervisorMemory::triesLeft(const QString& id, double now) const {
    const QList<double> times = tries.value(id);
    const auto recent =
        std::count_if(times.cbegin(), times.cend(), [&](double t) { return withinWindow(t, now); });
    return recent < limit;
}

void LMSupervisorMemory::tried(const QString& id, double now) {
    QList<double> kept;
    for (const double t : tries.value(id))
        if (withinWindow(t, now)) kept.append(t);
    kept.append(now);
    tries.insert(id, kept);
}

QJsonObject LMSupervisorMemory::toJson() const {
    QJsonObject times;
    for (auto it = tries.cbegin(); it != tries.cend(); ++it) {
        QJsonArray list;
        for (const double t : it.value())
            list.append(t);
        times.insert(it.key(), list);
    }
    return {{QStringLiteral("boot"), boot},
            {QStringLiteral("opened"), QJsonArray::fromStringList(opened)},
            {QStringLiteral("tries"), times}};
}

// All or nothing: a single malformed list of tries refuses the whole memory, and readMemory then
// starts from an empty one.
std::optional<LMSupervisorMemory> LMSupervisorMemory::fromJson(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject object = json.toObject();
    const QJsonValue boot = object.value(QStringLiteral("boot"));
    const std::optional<QStringList> opened = Json::texts(object.value(QStringLiteral("opened")));
    const QJsonValue times = object.value(QStringLiteral("tries"));
    if (!boot.isString() || !opened || !times.isObject()) return std::nullopt;
    LMSupervisorMemory memory{boot.toString(), *opened, {}};
    const QJsonObject table = times.toObject();
    for (auto it = table.constBegin(); it != table.constEnd(); ++it) {
        const std::optional<QList<double>> list = numbers(it.value());
        if (!list) return std::nullopt;
        memory.tries.insert(it.key(), *list);
    }
    return memory;
}

namespace LMSupervisor {

QString memoryFile() {
    return LMHub::root() + QStringLiteral("/supervisor.json");
}

LMModuleStatus step(const LMModule& module, LMVeltaSystem& system, const LMVeltaSettings& settings,
                    LMSupervisorMemory& memory, double now, bool act) {
    const std::optional<QString> path = system.appPath(module);
    LMModuleProbe probe;
    probe.installed = path.has_value();
    const bool answers = module.port && system.portAlive(*module.port);
    // Each agent is asked once; a port that answers makes their state moot.
    QList<bool> up;
    if (!answers)
        for (const QString& label : module.agents)
            up.append(system.agentRunning(label));
    // `up` is empty when the port answers, so up[i] may be read only behind !answers. For agents
    // A, known but down, and B, unknown, with no answer from the port, A goes to agentsMissing and
    // B to agentsAbsent.
    for (qsizetype i = 0; i < module.agents.size(); ++i) {
        if (!system.agentKnown(module.agents[i]))
            probe.agentsAbsent.append(module.agents[i]);
        else if (!answers && !up[i])
            probe.agentsMissing.append(module.agents[i]);
    }
    // One running agent is enough here; the rule for services looks at agentsMissing as well
    // before it calls the module ok.
    probe.running = answers || system.running(module) || up.contains(true);
    probe.triesLeft = memory.triesLeft(module.id, now);
    probe.openedThisBoot = memory.opened.contains(module.id);

    LMSupervisorDecision decision = LMSupervisorRules::decide(module, probe, settings, std::nullopt);
    if (act && decision.step.kind != LMSupervisorStep::Kind::none) {
        // Counted before the outcome is known, so a failed start uses up a try too.
        memory.tried(module.id, now);
        if (decision.step.kind == LMSupervisorStep::Kind::open) {
            // The path can be none even here: a login module that is not installed but has a known
            // agent down gets past the "not installed" rule and is told to open.
            if (path && system.open(*path)) {
                // Only an opening that succeeded is remembered, so a failed one may be tried again
                // in this boot while tries are left.
                if (!memory.opened.contains(module.id)) memory.opened.append(module.id);
            } else {
                decision.state = LMModuleState::failed;
                decision.detail = QStringLiteral("не открылся");
            }
        } else {
            // The call to start stands on the left of && below; the other way round, the first
            // failure would skip the remaining agents.
            bool started = true;
            // Every agent gets its start, also after one has failed.
            for (const QString& label : decision.step.agents)
                started = system.start(label) && started;
            if (!started) {
                decision.state = LMModuleState::failed;
                decision.detail = QStringLiteral("служба не запустилась");
            }
        }
    }
    // After a step that went through, the state is still waiting: the probe was taken before it,
    // and a later tick finds out whether the module runs.
    return {module.id, decision.state, decision.detail, path ? system.version(*path) : QString()};
}

QList<LMModuleStatus> tick(LMVeltaSystem& system, double now, bool act) {
    // The memory is read at the start and written at the end: overlapping ticks would lose tries.
    static std::mutex ticking;
    const std::lock_guard guard(ticking);

    const LMVeltaSettings settings = LMHub::settings();
    LMSupervisorMemory memory = readMemory();
    // An unreadable boot id is no new boot: the tries of this one still hold.
    if (const std::optional<QString> boot = system.bootID(); boot && *boot != memory.boot)
        memory = LMSupervisorMemory{*boot, {}, {}};

    QList<LMModuleStatus> statuses;
    for (const LMModule& module : LMModule::all())
        if (module.start != LMModule::Start::part)
            statuses.append(step(module, system, settings, memory, now, act));
    // `statuses` grows during this pass, so a parent that is itself a part is found only when it
    // comes earlier in the catalogue.
    for (const LMModule& module : LMModule::all()) {
        if (module.start != LMModule::Start::part) continue;
        std::optional<LMModuleStatus> parent;
        if (module.parent)
            for (const LMModuleStatus& status : std::as_const(statuses))
                if (status.id == *module.parent) {
                    parent = status;
                    break;
                }
        // The rule for parts returns before it reads the probe, so these values do not affect the
        // result.
        LMModuleProbe probe;
        probe.installed = true;
        probe.triesLeft = true;
        const LMSupervisorDecision decision = LMSupervisorRules::decide(module, probe, settings, parent);
        statuses.append({module.id, decision.state, decision.detail, QString()});
    }

    if (act) {
        (void)LMHub::saveJSON(memory.toJson(), memoryFile());
        LMHub::save(statuses);
        const QStringList hidden =
            LMOneIcon::hiddenBundles(settings, std::nullopt, std::nullopt, LMOneIcon::hostInstalled());
        (void)LMHub::saveJSON(QJsonArray::fromStringList(hidden), LMMenuBar::hiddenFile(LMHub::root()));
    }
    return statuses;
}

// Opens on direct request: neither the role, the switch-off nor the tries are consulted, and
// nothing is recorded in the memory. False for an unknown id, an app with no path or an opening
// that failed.
bool show(const QString& id, LMVeltaSystem& system) {
    const std::optional<LMModule> module = LMModule::find(id);
    if (!module) return false;
    const std::optional<QString> path = system.appPath(*module);
    return path && system.open(*path);
}

} // namespace LMSupervisor
