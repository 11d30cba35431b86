#pragma once

#include "kit/agent/Agent.h"
#include "kit/basics/Runtime.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <mutex>
#include <optional>

// The permissions the suite's apps need. Linux has no per-app privacy switches: each kind is an honest
// check of what this process can do (unknown where nothing can tell), and asking shows nothing.
enum class LMAccessKind {
    fullDisk,
    localNetwork,
    notifications,
    accessibility,
    screen,
    microphone,
    camera,
    automation
};

enum class LMAccessState { granted, denied, notDetermined, unknown };

// The running program as the permission code sees it: the desktop file name stands for the bundle id.
struct LMBundle {
    QString id;
    QString path;
    // Set explicitly on the application object; empty when the program left Qt's defaults.
    QString displayName;
    QString name;
    // The application object's "NSBonjourServices" property.
    QVariant bonjourServices;
};

// One row of the needs table.
struct LMAccessNeed {
    QString bundle;
    QString app;
    QList<LMAccessKind> kinds;
    // Kind raw value -> language code -> reason of this app.
    QHash<QString, QHash<QString, QString>> why;

    bool operator==(const LMAccessNeed&) const = default;
    QString reason(LMAccessKind kind, const QString& language) const;
};

// One app's report in the hub's access folder.
struct LMAccessReport {
    QString bundle;
    QString app;
    QDateTime checked;
    QMap<QString, QString> states;
    std::optional<QMap<QString, QDateTime>> asked;
    std::optional<QString> path;

    bool operator==(const LMAccessReport&) const = default;
    LMAccessState state(LMAccessKind kind) const;
    bool wasAsked(LMAccessKind kind) const;
};

// One row of the overview.
struct LMAccessItem {
    LMAccessKind kind = LMAccessKind::fullDisk;
    QString bundle;
    QString app;
    LMAccessState state = LMAccessState::unknown;
    QString detail;

    bool operator==(const LMAccessItem&) const = default;
    QString id() const;
};

// What the permission code asks of the desktop. Tests replace it, so that nothing is opened.
struct LMAccessDesktop {
    // Starts a program detached; false when it could not be started.
    std::function<bool(const QString& program, const QStringList& arguments)> launch;
    std::function<void(const QString& url)> openURL;
    std::function<void(const QString& text)> copyText;
};

// Run-once guard: exactly one claim ever answers true, whatever the threads.
class LMOnce {
public:
    [[nodiscard]] bool claim();

private:
    std::mutex m_lock;
    bool m_done = false;
};

namespace LMAccess {

// ---- kinds and states ----
const QList<LMAccessKind>& allKinds();
QString raw(LMAccessKind kind);
QString raw(LMAccessState state);
std::optional<LMAccessKind> kindFrom(const QString& raw);
std::optional<LMAccessState> stateFrom(const QString& raw);
inline bool ok(LMAccessState state) {
    return state == LMAccessState::granted;
}
QString symbol(LMAccessKind kind);
// The macOS pane addresses, kept for the suite's other programs; notifications takes "?id=" and a
// bundle id that may stand in an address.
QString settingsURL(LMAccessKind kind, const std::optional<QString>& bundle = std::nullopt);
// The GNOME Settings panel that comes nearest the kind.
QString settingsPanel(LMAccessKind kind);
// A bundle id that may build a path or an address: dot-separated runs of letters, digits and dashes.
bool validBundle(const QString& id);

// ---- the running program ----
LMBundle mainBundle();
// A GUI application with an id.
bool isApp();

// ---- settings of the checks (plain process-wide values, set before use) ----
// The folder that holds snd/ and the video devices.
QString deviceFolder();
void setDeviceFolder(const QString& folder);
// The D-Bus name whose presence on the session bus the automation kind checks.
QString automationTarget();
void setAutomationTarget(const QString& name);
LMAccessDesktop& desktop();

// ---- checks and requests ----
// Synchronous, from any thread; notifications may wait up to 1.5 s.
LMAccessState check(LMAccessKind kind);
// Shows nothing; `done` gets the check (the probe for the local network) later, on the main thread.
void request(LMAccessKind kind, std::function<void(LMAccessState)> done);
bool hasSystemPrompt(LMAccessKind kind);
// Starts GNOME Settings at the kind's panel, when it is installed.
void open(LMAccessKind kind, const std::optional<QString>& bundle = std::nullopt);
// The hub app's permissions screen when it is installed, else the fallback's panel.
void openScreen(LMAccessKind fallback);
// Puts `appPath` on the clipboard and opens the Full Disk Access panel.
void openFullDisk(const QString& appPath);

// ---- needs ----
const QList<LMAccessNeed>& macNeeds();
inline const QList<LMAccessNeed>& needs() {
    return macNeeds();
}
const QList<LMAccessNeed>& phoneNeeds();
const QHash<QString, QHash<QString, QString>>& plistTexts();
inline const QString agentBundle = QStringLiteral("app.delmar.agent");
std::optional<LMAccessNeed> need(const QString& bundle);
QList<LMAccessKind> kinds(const QString& bundle);
QString reason(LMAccessKind kind, const std::optional<QString>& bundle);

// ---- reports ----
QString reportsDir();
void setReportsDir(const QString& dir);
// Empty for a bundle id that may not build a path.
QString reportFile(const QString& bundle);
std::mutex& fileLock();
QByteArray encode(const LMAccessReport& report);
std::optional<LMAccessReport> decode(const QByteArray& data);
std::optional<LMAccessReport> load(const QString& bundle);
void save(const LMAccessReport& report);
// The one name rule: the given name, else the program's display name, else its name, else the needs
// row's app, else the bundle id.
QString displayName(const QString& bundle, const std::optional<QString>& given);
void report(const std::optional<QString>& bundle, const std::optional<QString>& app,
            const std::optional<QList<LMAccessKind>>& kinds, bool sync);
void remember(LMAccessKind kind, LMAccessState state, const QString& bundle, const QString& app,
              const std::optional<QString>& path, const QDateTime& at);
QHash<QString, LMAccessReport> reports();
using CheckFunction = std::function<LMAccessState(LMAccessKind)>;
QList<LMAccessItem> overview(const std::optional<LMAgent::Status>& agent,
                             const std::optional<QHash<QString, LMAccessReport>>& reports,
                             const std::optional<QString>& selfBundle, const CheckFunction& checkFn = {});
int pending(const QList<LMAccessItem>& items);
// The text key of the agent's state, first that holds: not installed, not running, without or with
// Full Disk Access.
QString agentKey(const LMAgent::Status& agent);

// ---- texts ----
QString language();
void setLanguage(const QString& language);
QString languageFor(const QStringList& preferredLanguages);
const QHash<QString, QHash<QString, QString>>& table();
// The current language, then English, then Russian, then the key.
QString t(const QString& key);
QString title(LMAccessKind kind);
QString why(LMAccessKind kind);
QString stateText(LMAccessState state);

} // namespace LMAccess

// Finds the local-network permission by trying: one browse through Avahi's D-Bus interface.
namespace LMLocalNetworkProbe {
// The bus Avahi serves on: empty for the system bus, else a bus address.
QString busAddress();
void setBusAddress(const QString& address);
// The service type browsed: the first of the application's "NSBonjourServices", else "_lm-velta._tcp".
QString serviceType();
// From the main thread. `done` runs once, later on the main thread: granted when anything is found,
// unknown when the time-out on the shared clock passes first. Linux refuses no browse by policy, so
// never denied.
void run(double timeout, std::function<void(LMAccessState)> done);
} // namespace LMLocalNetworkProbe
