#pragma once

#include "kit/hub/ModuleStatus.h"
#include "kit/hub/Velta.h"
#include "kit/hub/VeltaHub.h"
#include "kit/menubar/MenuBarIcon.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// ---- Supervisor rules: what the supervisor measured of a module, and what follows from it ----

// One module as the supervisor measured it.
struct LMModuleProbe {
    // Its app was found; always false for a module without an app.
    bool installed = false;
    // Its port answers, or its process runs, or (no process seen) one of its launch agents runs.
    bool running = false;
    // Launch agents installed but not running; empty when the port answers.
    QStringList agentsMissing;
    // Launch agents whose definition is not installed.
    QStringList agentsAbsent;
    // The per-boot memory allows another start now.
    bool triesLeft = false;
    // Already opened once since this boot.
    bool openedThisBoot = false;

    bool operator==(const LMModuleProbe&) const = default;
};

// The supervisor's next action for one module.
struct LMSupervisorStep {
    enum class Kind { startAgents, none, open };
    Kind kind = Kind::none;
    // For `startAgents`: the labels to start, in order.
    QStringList agents;

    static LMSupervisorStep startAgents(QStringList agents) { return {Kind::startAgents, std::move(agents)}; }
    static LMSupervisorStep none() { return {}; }
    static LMSupervisorStep open() { return {Kind::open, {}}; }

    bool operator==(const LMSupervisorStep&) const = default;
};

// What the rules make of one module: its state, the Russian detail text and the next step.
struct LMSupervisorDecision {
    LMModuleState state = LMModuleState::ok;
    QString detail;
    LMSupervisorStep step;

    bool operator==(const LMSupervisorDecision&) const = default;
};

// Pure rules: nothing is read from disk, nothing is done.
namespace LMSupervisorRules {

// The first of the rules that matches, in their fixed order. `partOf` is the status already decided
// for a `part` module's parent. Of the settings only the switched-off ids and this machine's role count.
LMSupervisorDecision decide(const LMModule& module, const LMModuleProbe& probe,
                            const LMVeltaSettings& settings, const std::optional<LMModuleStatus>& partOf);

// One state for the whole suite: failed over waiting over missing over ok; idle, off and elsewhere
// count as ok, and so does an empty list.
LMModuleState worst(const QList<LMModuleStatus>& statuses);

} // namespace LMSupervisorRules

// ---- end of the supervisor rules ----

// ---- One-icon mode: which suite apps hide their own status icons while the hub app stands for them ----

namespace LMOneIcon {

// "Delmar OS.app" in the person's own Applications folder, else in "/Applications".
bool hostInstalled();
// The catalogue's bundle ids, then those of the records; empty ones dropped, each at its first place.
QStringList known(const QList<LMMenuBarIconRecord>& registered);
// What one-icon mode keeps in the menu bar when the person never chose: the catalogue's apps that do
// not fold into the hub app's icon, but the hub app itself.
QStringList defaultPinned();
// The bundles whose own icons stay hidden. Menu-bar settings and records not given are read from the hub.
QStringList hiddenBundles(const LMVeltaSettings& settings, const std::optional<LMMenuBarSettings>& menubar,
                          const std::optional<QList<LMMenuBarIconRecord>>& registered, bool veltaInstalled);
// Writes "menubar.json", then "icons-hidden.json" decided from these settings and the hub's records, then
// tells every app. A file that cannot be written is skipped; the notice goes out all the same.
void apply(const LMMenuBarSettings& menubar, const LMVeltaSettings& velta, bool veltaInstalled);

} // namespace LMOneIcon

// ---- end of one-icon mode ----

// ---- The runner of the suite's command-line tools ----

namespace LMRun {

struct Out {
    // The child's status: its exit code, the signal's number when a signal ended it, 127 when it could
    // not be started.
    qint32 code = 127;
    // Standard output and error together, in the order written; invalid UTF-8 as U+FFFD; not trimmed.
    // The reason when the child could not be started.
    QString text;

    bool operator==(const Out&) const = default;
};

// Runs `path` (a full path, no search) with `arguments`; `input`, when given, goes to its standard input,
// which is else the null device. After `timeout` seconds the child gets SIGTERM, and SIGKILL two
// seconds later if it is still there. Blocks until the child has ended: never on the main thread.
Out run(const QString& path, const QStringList& arguments, const std::optional<QString>& input,
        double timeout);

} // namespace LMRun

// ---- end of the runner ----

// ---- The live system: what the supervisor and the updater look at and do on this computer ----

// Suite apps are "N.app" folders ("Contents/Info.plist", "Contents/MacOS/" + its CFBundleExecutable) in
// ~/Applications, then /Applications; launch agents are systemd user units named label + ".service".
// Every call may block on a short child process: never on the main thread.
class LMVeltaSystem {
public:
    virtual ~LMVeltaSystem() = default;

    // The installed bundle's path; none for a module without an app.
    virtual std::optional<QString> appPath(const LMModule& module) = 0;
    // The person's own process of the module's exe runs; false for a module without one.
    virtual bool running(const LMModule& module) = 0;
    // Something answers HTTP on the loopback port.
    virtual bool portAlive(int port) = 0;
    virtual bool agentRunning(const QString& label) = 0;
    // The agent's unit is installed for the person.
    virtual bool agentKnown(const QString& label) = 0;
    // Makes the agent's unit known and enabled when needed, then starts it; true when the start worked.
    virtual bool start(const QString& agent) = 0;
    virtual bool restart(const QString& agent) = 0;
    // Launches the bundle's program; true once it runs.
    virtual bool open(const QString& path) = 0;
    // The bundle's CFBundleShortVersionString; empty when there is none.
    virtual QString version(const QString& path) = 0;
    // A text that changes with every boot; none when it cannot be read.
    virtual std::optional<QString> bootID() = 0;
};

// The real computer. Holds no state; the tools it runs are settable for tests, from any thread.
class LMLiveSystem final : public LMVeltaSystem {
public:
    struct Tools {
        QString pgrep = QStringLiteral("/usr/bin/pgrep");
        QString pkill = QStringLiteral("/usr/bin/pkill");
        QString curl = QStringLiteral("/usr/bin/curl");
        QString bootID = QStringLiteral("/proc/sys/kernel/random/boot_id");
        QString systemApplications = QStringLiteral("/Applications");
    };
    static Tools tools();
    static void setTools(Tools tools);

    std::optional<QString> appPath(const LMModule& module) override;
    bool running(const LMModule& module) override;
    bool portAlive(int port) override;
    bool agentRunning(const QString& label) override;
    bool agentKnown(const QString& label) override;
    bool start(const QString& agent) override;
    bool restart(const QString& agent) override;
    bool open(const QString& path) override;
    QString version(const QString& path) override;
    std::optional<QString> bootID() override;

    // Ends the person's own processes named exactly `exe` (SIGTERM); true when one was signalled.
    static bool stop(const QString& exe, double timeout = 5);
    // The program of the bundle at `path`: "Contents/MacOS/" + its CFBundleExecutable, which must be one
    // plain file name; none otherwise.
    static std::optional<QString> program(const QString& path);
    // The agent's unit file: Paths::config() + "/systemd/user/" + label + ".service".
    static QString unitPath(const QString& label);
};

// ---- end of the live system ----

// ---- The supervisor: keeps the suite's apps and their agents running, a few tries per boot ----

// What the supervisor remembers from tick to tick within one boot.
struct LMSupervisorMemory {
    // The boot this memory belongs to.
    QString boot;
    // Modules whose app was opened during this boot; no id twice.
    QStringList opened;
    // Per module id, the times (the caller's seconds) it was acted on.
    QMap<QString, QList<double>> tries;

    static constexpr int limit = 3;
    static constexpr double window = 600;

    // Fewer than `limit` tries in the `window` seconds before `now`.
    bool triesLeft(const QString& id, double now) const;
    // Keeps the module's tries still within the window and adds `now`.
    void tried(const QString& id, double now);

    QJsonObject toJson() const;
    // All three keys, each of its type; none otherwise.
    [[nodiscard]] static std::optional<LMSupervisorMemory> fromJson(const QJsonValue& json);

    bool operator==(const LMSupervisorMemory&) const = default;
};

namespace LMSupervisor {

// "supervisor.json" in the hub folder.
QString memoryFile();

// One pass over the catalogue: probes each module, lets the rules decide, carries out their step within
// the tries left, and with `act` writes the memory, "status.json" and "icons-hidden.json". With `act`
// false nothing is done and nothing is written. Ticks never overlap: a second waits for the first.
// Blocks on child processes: never on the main thread.
QList<LMModuleStatus> tick(LMVeltaSystem& system, double now, bool act);

// One module that is not part of another; `memory` takes its try.
LMModuleStatus step(const LMModule& module, LMVeltaSystem& system, const LMVeltaSettings& settings,
                    LMSupervisorMemory& memory, double now, bool act);

// Launches the module's app; an app of the kit that already runs comes forward through its
// single-instance guard. False for an id outside the catalogue or an app not installed.
bool show(const QString& id, LMVeltaSystem& system);

} // namespace LMSupervisor

// ---- end of the supervisor ----
