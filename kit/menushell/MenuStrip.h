#pragma once

#include "kit/hub/Velta.h"
#include "kit/menubar/MenuBarIcon.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

// One module in the hub's strip.
struct LMStripEntry {
    QString bundle{};
    QString name{};
    QString symbol{};
    QString dot{};
    // Empty when the app is not running.
    QString text{};
    bool alive = false;
    // Empty when unknown.
    QString app{};

    bool operator==(const LMStripEntry&) const = default;
};

// One cell of the sensors.
struct LMSensorReading {
    QString id;
    QString symbol;
    QString text;
    // Only the network cell has a lower line.
    std::optional<QString> text2{};
    QString detail;
    QString dot;

    bool operator==(const LMSensorReading&) const = default;
};

// One sample of every sensor; an absent value could not be read.
struct LMSensorSample {
    std::optional<double> cpu{};
    std::optional<quint64> memUsed{};
    std::optional<quint64> memTotal{};
    std::optional<quint64> diskUsed{};
    std::optional<quint64> diskTotal{};
    std::optional<double> netIn{};
    std::optional<double> netOut{};
    std::optional<int> battery{};
    std::optional<bool> charging{};

    bool operator==(const LMSensorSample&) const = default;
};

namespace LMStrip {

// The known sensors, also the default set, in drawing order.
inline const QStringList allSensors{"net", "disk", "mem", "cpu", "battery"};
inline constexpr int defaultMax = 10;
// A module slot's width in points; the slots of a click are counted in it.
inline constexpr double slotWidth = 20;

// The record's writer is running: a pid above 0 that `kill(pid, 0)` reaches.
bool defaultAlive(const LMMenuBarIconRecord& record);
// A file exists at a non-empty path.
bool defaultAppExists(const QString& path);

// The hidden modules' entries in strip order.
QList<LMStripEntry> entries(const QList<LMMenuBarIconRecord>& registered, const QList<LMModule>& modules,
                            const QStringList& hidden, const QStringList& disabled,
                            const LMMenuBarSettings& settings,
                            const std::function<bool(const LMMenuBarIconRecord&)>& alive = defaultAlive,
                            const std::function<bool(const QString&)>& appExists = defaultAppExists);
// A running app never shows grey or no dot.
QString liveDot(const QString& reported, bool alive);

// (shown, more): `more` entries stand behind the plus slot.
std::pair<int, int> split(int count, int max);
int entry(int slot, int shown, int more);
int slotOfEntry(int index, int shown, int more);
std::optional<int> slot(double x, double width, int count);

// Bytes per second as a short decimal text: "0", "12K", "2.3M", "13M".
QString rate(double bytesPerSecond);
QStringList sensorIds(const LMMenuBarSettings& settings, bool batteryIconShown);
QList<LMSensorReading> readings(const LMSensorSample& sample, const QStringList& ids);

} // namespace LMStrip

// The start-up volume's figures, refreshed on one worker thread at most once per `maxAge`.
class LMDiskCache {
public:
    using Figures = std::pair<quint64, quint64>; // used, total
    // The volume query; a statvfs of `path` by default.
    using Query = std::function<std::optional<std::pair<quint64, quint64>>()>; // total, available

    explicit LMDiskCache(QString path = QStringLiteral("/"));
    ~LMDiskCache();
    LMDiskCache(const LMDiskCache&) = delete;
    LMDiskCache& operator=(const LMDiskCache&) = delete;

    void setQuery(Query query);
    // Starts a refresh when the last one ended at least `maxAge` seconds ago and none runs; returns at once.
    void refreshIfStale(double maxAge);

    std::optional<Figures> cached() const;
    // Invalid until the first refresh ended.
    QDateTime stamp() const;
    bool busy() const;
    // Waits for a running refresh to end.
    void wait();

    // total and available (to ordinary users) of the volume at `path`.
    static std::optional<std::pair<quint64, quint64>> volume(const QString& path);

private:
    mutable std::mutex m_lock;
    std::optional<Figures> m_cached;
    QDateTime m_stamp;
    bool m_busy = false;
    Query m_query;
    QThreadPool m_worker;
};

// Reads the system's sensors; every reading is under a root folder so fixtures can stand in for /proc
// and /sys. Used from one thread.
class LMSensorSampler {
public:
    struct Ticks {
        quint64 busy = 0;
        quint64 total = 0;
    };
    struct NetCounters {
        quint64 inB = 0;
        quint64 outB = 0;
        double t = 0;
    };
    struct Memory {
        std::optional<quint64> used;
        std::optional<quint64> total;
    };
    struct Rates {
        std::optional<double> in;
        std::optional<double> out;
    };
    struct Battery {
        std::optional<int> level;
        std::optional<bool> charging;
    };

    LMSensorSampler();
    // The folder /proc, /sys and the volume are read under; "/" by default.
    void setRoot(const QString& root);

    LMSensorSample sample(double now);
    std::optional<double> cpu();
    Memory memory();
    std::pair<std::optional<quint64>, std::optional<quint64>> disk();
    Rates net(double now);
    Battery battery();

    LMDiskCache& diskCache() { return *m_diskCache; }

    // The summed ticks of /proc/stat's "cpu" line.
    static std::optional<Ticks> parseStat(const QByteArray& text);
    // used = MemTotal − MemAvailable, in bytes.
    static Memory parseMeminfo(const QByteArray& text);
    // The byte counters summed over wired, wireless and mobile interfaces of /proc/net/dev.
    static std::optional<std::pair<quint64, quint64>> parseNetDev(const QByteArray& text);
    static bool countedInterface(const QString& name);

private:
    QString m_root = QStringLiteral("/");
    std::optional<Ticks> m_lastCPU;
    std::optional<NetCounters> m_lastNet;
    std::unique_ptr<LMDiskCache> m_diskCache;
};

// One line of a strip menu, as a model the tray's menu is built from.
struct LMStripMenuItem {
    enum class Kind { header, action, separator, submenu };
    // What choosing an action item does; `arg` is its bundle or sensor id.
    enum class Action {
        none,
        open,
        restart,
        quitApp,
        launch,
        takeOut,
        putBack,
        showSensors,
        openHub,
        quitHub,
        openMonitor,
        systemMonitor,
        toggleSensor
    };

    Kind kind = Kind::header;
    QString title{};
    QString image{};
    Action action = Action::none;
    QString arg{};
    bool enabled = true;
    bool checked = false;
    QList<LMStripMenuItem> children{};

    bool operator==(const LMStripMenuItem&) const = default;
};

// The strip's menus, built from what the strip shows and the settings read afresh at the click.
namespace LMStripMenus {

using Menu = QList<LMStripMenuItem>;

// "🟢", "🟡", "🔴", else "⚪".
QString mark(const QString& dot);
// (shown, more) of the modules item: the limit is `stripMax` or the default, at least 1.
std::pair<int, int> modulesSplit(int count, const LMMenuBarSettings& settings);
// The menu of a click at `x` on the modules item; a click outside every slot counts as slot 0.
Menu modulesMenu(const QList<LMStripEntry>& entries, const LMMenuBarSettings& settings, double x,
                 const QString& lang, const std::function<bool(const LMStripEntry&)>& launchable);
Menu moduleMenu(const LMStripEntry& entry, const QString& lang, bool launchable);
// Appended to every strip menu; `fresh` is read from the hub at the click.
void addCommon(Menu& menu, const LMMenuBarSettings& fresh, const QList<LMMenuBarIconRecord>& registered,
               const QStringList& sensorIds);
Menu sensorsMenu(const QList<LMSensorReading>& readings, const QStringList& sensorIds, bool monitorFound,
                 bool systemMonitorFound);

// The settings after a change; the caller saves and announces them.
LMMenuBarSettings toggledSensor(LMMenuBarSettings fresh, const QStringList& sensorIds, const QString& id);
LMMenuBarSettings inStrip(LMMenuBarSettings fresh, const QString& bundle, bool on);
LMMenuBarSettings defaultSensors(LMMenuBarSettings fresh);

} // namespace LMStripMenus

// What the strip menus may start or signal. A path or a pid from a hub file alone is never trusted: only
// an installed bundle whose own Info.plist carries the entry's id starts, and only a process whose
// program lies inside that bundle is signalled.
namespace LMStripLaunch {

// ~/Applications, then /Applications.
QStringList folders();
// The first "N.app" folder directly in `folders` whose bundle id is `bundle` and whose program is a
// plain file in its Contents/MacOS; none otherwise.
std::optional<QString> bundlePath(const QString& bundle, const QStringList& folders);
// The process's program (`proc` + "/<pid>/exe") lies inside the bundle at `path`.
bool runsFrom(qint64 pid, const QString& path, const QString& proc = QStringLiteral("/proc"));
// Starts the bundle's program detached, without a shell; the reason when it could not.
std::optional<QString> launch(const QString& path);

} // namespace LMStripLaunch

class ClockTimer;
class QProcessEnvironment;
class QVariant;

// The strip's decisions around its tray items.
namespace LMStripRules {

inline constexpr double notChosenPositions[] = {330, 320};
inline constexpr double modulesPosition = 306;
inline constexpr double sensorsPosition = 303;

// "NSStatusItem Preferred Position " + the item's name.
QString positionKey(const QString& name);
// What to store under the position key: none keeps a number the person chose, else `position`.
std::optional<double> positionToStore(const QVariant& stored, double position);
// The strip runs only in the hub app, and not when LM_STRIP is exactly "0".
bool startsIn(const std::optional<QString>& bundle, const QProcessEnvironment& env);
// The battery app runs with its own icon visible.
bool batteryIconShown(const QList<LMMenuBarIconRecord>& registered, const QStringList& hidden,
                      const std::function<bool(const LMMenuBarIconRecord&)>& alive = LMStrip::defaultAlive);

} // namespace LMStripRules

// Folds a burst of change notices into one reload, 0.7 s after the first, on the shared clock.
class LMStripReloads {
public:
    explicit LMStripReloads(std::function<void()> reload);
    ~LMStripReloads();
    LMStripReloads(const LMStripReloads&) = delete;
    LMStripReloads& operator=(const LMStripReloads&) = delete;

    void changed();
    bool pending() const { return m_pending; }

private:
    std::function<void()> m_reload;
    bool m_pending = false;
    std::unique_ptr<ClockTimer> m_timer;
    std::unique_ptr<ClockTimer> m_spent;
};

namespace LMStripLaunch {

// Asks the app to quit (SIGTERM): its announced copy, else the record's pid when that process runs the
// bundle at `path`. True when a process was signalled.
bool terminate(const QString& bundle, qint64 recordPid, const std::optional<QString>& path);
// The suite's monitor app, "Острел.app", in the first of `folders` that holds it with its program.
std::optional<QString> monitorApp(const QStringList& folders);
// The desktop's system monitor on the search path (`path` as in PATH; the process's when empty).
std::optional<QString> systemMonitor(const QString& path = {});

} // namespace LMStripLaunch

// Quits an app and starts it again once its old process is gone: a kit app's single-instance guard
// turns away a copy started while the old one lives. Waits at least 2 s and at most 10 s.
class LMStripRestart {
public:
    // `gone` tells whether the old process has ended; `launch` starts the new copy.
    LMStripRestart(std::function<bool()> gone, std::function<void()> launch);
    ~LMStripRestart();
    LMStripRestart(const LMStripRestart&) = delete;
    LMStripRestart& operator=(const LMStripRestart&) = delete;

    bool done() const { return m_done; }

private:
    void check();

    std::function<bool()> m_gone;
    std::function<void()> m_launch;
    QDateTime m_deadline;
    bool m_done = false;
    bool m_repeating = false;
    std::unique_ptr<ClockTimer> m_timer;
    std::unique_ptr<ClockTimer> m_spent;
};
