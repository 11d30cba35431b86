#pragma once

#include "kit/projects/Specs.h"
#include "kit/projects/Specs/Gateway.h"

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ClockTimer;
class LMFolderWatch;
class LMHiddenGate;
class LMSpecsScanner;
class QThread;

// The kit's live board of task cards: it rebuilds its list from the gateway, the chief's
// folder, the projects list and the project folders, publishes it on the main thread, announces each
// change with didChange() and keeps the specs cache file. Every delay and timer runs on Clock::shared().
class LMSpecsLive : public QObject {
    Q_OBJECT

public:
    // One project of the live projects list as the board takes it.
    struct Project {
        QString id;
        QString dir;
        // The Russian name, else the English one, else the folder's.
        QString name;
    };
    // What the board takes from the live queue board and the live projects list.
    struct Feeds {
        std::function<void()> startQueue;
        std::function<void(bool)> setQueueFast;
        std::function<void()> startProjects;
        std::function<std::vector<Project>()> projects;
    };

    static LMSpecsLive& shared();
    LMSpecsLive();
    ~LMSpecsLive() override;

    // Settings, as a rule set before start().
    LMSpecsGateway gateway;
    double fastInterval = 120;
    double slowInterval = 900;
    bool simulateOffline = false;
    bool useRegistry = true;
    QString chiefDir() const;
    void setChiefDir(const QString& dir);
    void setFeeds(Feeds feeds);
    // The folders the scanner reads; for tests, before start().
    void setScanFolders(const QString& root, const QString& cardsDir);

    const std::vector<LMSpec>& specs() const { return m_specs; }
    bool online() const { return m_online; }
    std::optional<QDateTime> updated() const { return m_updated; }
    bool building() const { return m_building; }
    QString error() const { return m_error; }
    // Specs on show that the gateway did not confirm in the last rebuild.
    bool stale() const { return !m_online && !m_specs.empty(); }
    bool isFast() const { return m_fast; }

    void start();
    void setFast(bool fast);
    // Forgets the token and rebuilds at once.
    void refresh();
    // Changes the first task card with `id` in place; no notice, no cache write.
    void patch(const QString& id, const std::function<void(LMSpec&)>& change);

    // The notices of the live queue board and the live projects list.
    void queueChanged();
    void projectsChanged();

signals:
    void didChange();
    // Any published field changed.
    void changed();

private:
    struct Outcome;
    void event(double delay);
    void watchChief();
    void reschedule();
    void schedule(double delay);
    void rebuild();
    void publish(Outcome outcome);
    void saveCache();

    std::vector<LMSpec> m_specs;
    bool m_online = false;
    std::optional<QDateTime> m_updated;
    bool m_building = false;
    QString m_error;

    mutable QMutex m_chiefLock;
    QString m_chiefDir;
    Feeds m_feeds;
    bool m_started = false;
    bool m_fast = false;
    bool m_running = false;
    bool m_again = false;
    std::unique_ptr<ClockTimer> m_timer;
    std::unique_ptr<ClockTimer> m_pending;
    std::unique_ptr<LMHiddenGate> m_gate;
    std::optional<QDateTime> m_lastBuild;
    std::optional<QDateTime> m_lastSaved;
    std::optional<std::vector<LMSpecTask>> m_lastTasks;
    std::optional<std::vector<LMSpecProgram>> m_lastPrograms;
    std::unique_ptr<LMFolderWatch> m_chiefWatch;
    // The scanner lives on the worker thread and is used only there.
    std::unique_ptr<LMSpecsScanner> m_scanner;
    QThread* m_thread = nullptr;
    QObject* m_worker = nullptr;
};
