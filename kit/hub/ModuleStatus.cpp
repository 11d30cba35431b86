/*
 * Turns a module's state into its name and back, and a status into a JSON object and back. Both
 * name lookups scan one table, so a state is read by the same name it is written under. toJson
 * names the state through that table, and fromJson refuses an object whose state name is not in
 * it.
 */
#include "kit/hub/ModuleStatus.h"

#include <array>

namespace {

constexpr std::array<std::pair<LMModuleState, const char*>, 7> kStates{{
    {LMModuleState::ok, "ok"},
    {LMModuleState::waiting, "waiting"},
    {LMModuleState::idle, "idle"},
    {LMModuleState::off, "off"},
    {LMModuleState::elsewhere, "elsewhere"},
    {LMModuleState::missing, "missing"},
    {LMModuleState::failed, "failed"},
}};

} // namespace

QString lmModuleStateName(LMModuleState state) {
    for (const auto& [value, name] : kStates)
        if (value == state) return QString::fromLatin1(name);
    return {};
}

std::optional<LMModuleState> lmModuleStateNamed(const QString& name) {
    for (const auto& [value, text] : kStates)
        if (name == QLatin1String(text)) return value;
    return std::nullopt;
}

QJsonObject LMModuleStatus::toJson() const {
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("state"), lmModuleStateName(state)},
        {QStringLiteral("detail"), detail},
        {QStringLiteral("version"), version},
    };
}

std::optional<LMModuleStatus> LMModuleStatus::fromJson(const QJsonObject& json) {
    const QJsonValue id = json.value(QStringLiteral("id"));
    const QJsonValue state = json.value(QStringLiteral("state"));
    const QJsonValue detail = json.value(QStringLiteral("detail"));
    const QJsonValue version = json.value(QStringLiteral("version"));
    // A missing key gives an undefined value, which is not a string, so this one test refuses
    // absent keys and wrong types alike. Empty strings pass here, though an empty state name is
    // refused below.
    if (!id.isString() || !state.isString() || !detail.isString() || !version.isString()) return std::nullopt;
    const std::optional<LMModuleState> named = lmModuleStateNamed(state.toString());
    if (!named) return std::nullopt;
    return LMModuleStatus{id.toString(), *named, detail.toString(), version.toString()};
}
