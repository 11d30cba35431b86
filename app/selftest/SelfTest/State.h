#pragma once

#include "app/backup/Devices.h"
#include "app/backup/Engine.h"
#include "app/selftest/SelfTest.h"

// What one full run carries from step to step.
namespace SelfTest {

struct State {
    RunEnv env;
    Checks checks;
    // The source folder S and the place folder D, absolute.
    QString source;
    QString placeFolder;
    // The device names of the successful pairings, in order.
    QStringList pairedNames;
    std::optional<Devices::Listing> firstListing;
};

// The halves of the full run, in this order.
QCoro::Task<> setUp(State& state);
QCoro::Task<> placeChecks(State& state);
QCoro::Task<> deviceChecks(State& state);
void keyPathChecks(State& state);
void ransomChecks(State& state);
QCoro::Task<> lockChecks(State& state);
QCoro::Task<> moveChecks(State& state);
QCoro::Task<> endChecks(State& state);

inline Engine& engine() {
    return Engine::shared();
}

// A copy: every settings assignment replaces the list a loop would walk.
inline QList<Place> placesNow() {
    return engine().settings().places;
}

// One settings assignment (which saves the file).
inline void assign(const std::function<void(Settings&)>& change) {
    Settings s = engine().settings();
    change(s);
    engine().setSettings(s);
}

// Deletes a Keychain item, saying so on the error stream when it cannot.
void deleteSecret(const QString& account);

} // namespace SelfTest
