#pragma once

#include "kit/hub/VeltaSupervisor.h"

#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

// A computer that answers from tables and records what is done to it. Set the tables while no call is
// under way; calls may come from any thread. A started agent runs from then on, an opened app too.
class FakeVeltaSystem final : public LMVeltaSystem {
public:
    // Module ids whose app is installed, at `pathOf`.
    QSet<QString> installed;
    // Module ids whose process runs.
    QSet<QString> processes;
    QSet<int> ports;
    // Agent labels whose unit is installed, and of those the ones running.
    QSet<QString> units;
    QSet<QString> activeUnits;
    // Agent labels whose start or restart fails, app paths whose open fails.
    QSet<QString> brokenUnits;
    QSet<QString> brokenApps;
    // Bundle path to its version.
    QMap<QString, QString> versions;
    std::optional<QString> boot = QStringLiteral("boot-1");
    // Called inside `bootID`, before it answers.
    std::function<void()> onBoot;

    static QString pathOf(const LMModule& module) {
        return QStringLiteral("/fake/Applications/") + module.app + QStringLiteral(".app");
    }

    // What was done, in order: "start <label>", "restart <label>", "open <path>".
    QStringList actions() const {
        const std::lock_guard guard(m_lock);
        return m_actions;
    }
    int bootQuestions() const {
        const std::lock_guard guard(m_lock);
        return m_bootQuestions;
    }

    std::optional<QString> appPath(const LMModule& module) override {
        const std::lock_guard guard(m_lock);
        if (module.app.isEmpty() || !installed.contains(module.id)) return std::nullopt;
        return pathOf(module);
    }
    bool running(const LMModule& module) override {
        const std::lock_guard guard(m_lock);
        return !module.exe.isEmpty() && processes.contains(module.id);
    }
    bool portAlive(int port) override {
        const std::lock_guard guard(m_lock);
        return ports.contains(port);
    }
    bool agentRunning(const QString& label) override {
        const std::lock_guard guard(m_lock);
        return activeUnits.contains(label);
    }
    bool agentKnown(const QString& label) override {
        const std::lock_guard guard(m_lock);
        return units.contains(label);
    }
    bool start(const QString& agent) override { return startUnit(QStringLiteral("start "), agent); }
    bool restart(const QString& agent) override { return startUnit(QStringLiteral("restart "), agent); }
    bool open(const QString& path) override {
        const std::lock_guard guard(m_lock);
        m_actions.append(QStringLiteral("open ") + path);
        if (brokenApps.contains(path)) return false;
        for (const LMModule& module : LMModule::all())
            if (!module.app.isEmpty() && pathOf(module) == path && installed.contains(module.id)) {
                processes.insert(module.id);
                return true;
            }
        return false;
    }
    QString version(const QString& path) override {
        const std::lock_guard guard(m_lock);
        return versions.value(path);
    }
    std::optional<QString> bootID() override {
        std::function<void()> hook;
        {
            const std::lock_guard guard(m_lock);
            ++m_bootQuestions;
            hook = onBoot;
        }
        if (hook) hook();
        const std::lock_guard guard(m_lock);
        return boot;
    }

private:
    bool startUnit(const QString& verb, const QString& label) {
        const std::lock_guard guard(m_lock);
        m_actions.append(verb + label);
        if (brokenUnits.contains(label) || !units.contains(label)) return false;
        activeUnits.insert(label);
        return true;
    }

    mutable std::mutex m_lock;
    QStringList m_actions;
    int m_bootQuestions = 0;
};
