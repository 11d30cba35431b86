#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// A module's state as the hub shows it; the JSON text is the case name.
enum class LMModuleState { ok, waiting, idle, off, elsewhere, missing, failed };

QString lmModuleStateName(LMModuleState state);
// None for any text that is not exactly one of the seven names.
[[nodiscard]] std::optional<LMModuleState> lmModuleStateNamed(const QString& name);

// One module's line of the hub's status file.
struct LMModuleStatus {
    // The module's catalogue id.
    QString id;
    LMModuleState state = LMModuleState::ok;
    // The rules' Russian detail text.
    QString detail;
    // As the supervisor read it; may be empty.
    QString version;

    bool operator==(const LMModuleStatus&) const = default;

    QJsonObject toJson() const;
    // Every key required, each of its own type, the state one of the seven names; none otherwise.
    [[nodiscard]] static std::optional<LMModuleStatus> fromJson(const QJsonObject& json);
};
