#pragma once

#include "app/backup/Snapshots.h"
#include "app/common/Settings.h"

#include <QObject>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <set>

class NetworkPath;
class QTimer;
class RansomWatch;
namespace Devices {
struct Context;
}

// What the status item shows.
enum class Status { none, ok, running, error, paused };

// The backup engine: the one owner of the settings, living on the main thread. Every assignment of
// the settings saves the file.
class Engine final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(QString progress READ progress NOTIFY progressChanged)

public:
    static Engine& shared();

    const Settings& settings() const { return m_settings; }
    // Why the settings file could not be used when the engine loaded it; none when it loaded or was
    // missing. The welcome says it, since the defaults it then shows would otherwise look like a first run.
    const std::optional<Store::Damage>& settingsDamage() const { return m_settingsDamage; }
    // Saves the file, also when nothing changed, and restarts the watch when the watched folders change.
    void setSettings(const Settings& settings);

    bool running() const { return m_running; }
    void setRunning(bool running);
    const QString& progress() const { return m_progress; }
    void setProgress(const QString& progress);
    // The place the progress is about while a backup runs through the places; none otherwise.
    const std::optional<QUuid>& progressPlace() const { return m_progressPlace; }
    void setProgress(const QString& progress, const std::optional<QUuid>& place);

    // The enabled sources' paths, the folders the ransomware watch covers.
    const QStringList& watched() const { return m_watched; }
    // The key files found by the last daily run.
    const QStringList& keyFiles() const { return m_keyFiles; }
    void setKeyFiles(const QStringList& files) { m_keyFiles = files; }

    Status status() const;
    // The status rules on their own, for a given moment and repository-password state.
    static Status statusFor(const Settings& settings, bool running, const QDateTime& now, bool hasPassword);

    // Positive hours pause the schedule until then; zero or less end the pause.
    void pause(double hours);
    bool onPower() const;
    // True while the network path uses Wi-Fi or wired Ethernet (and until the system first tells).
    bool onWiFi() const;

    // The enabled, configured places that restic serves, in stored order.
    QList<Place> resticPlaces() const;
    // What the device operations use of the engine: its settings, the repository password, its
    // places and repositories, each read when they need it.
    Devices::Context devicesContext();
    // The ransomware watch over the watched folders: made on first use; from then on every change of
    // the watched folders restarts it.
    RansomWatch& ransomWatch();
    // Adds ~/Projects as a code source when there are no sources yet and the folder exists.
    void addDefaultSources();

    // ---- backup run ----

    // Backs the enabled sources of `kinds` up to every enabled, configured place (or to `only`).
    // Daily runs also back up the key files and apply the retention rule. Returns at once when a run
    // or check is under way; the outcome lands in the settings.
    QCoro::Task<> backup(std::set<SourceKind> kinds, bool daily, std::optional<QUuid> only = std::nullopt);
    // A daily run of both kinds to every place, started in the background.
    void backupNow();
    // The enabled sources of `kinds` that exist now, in stored order.
    QList<Source> runSources(const std::set<SourceKind>& kinds) const;
    // None when the place's repository answers or was created; else the error text.
    [[nodiscard]] QCoro::Task<std::optional<QString>> ensureRepo(Place place, QString password);
    // Stores restic's raw-data size of the repository in the place; silent on failure.
    QCoro::Task<> refreshUsage(Place place, QString password);

    // ---- schedule ----

    // Starts the watch and the schedule: a tick 20 s from now and then every 300 s.
    void start();
    // Runs what is due: a daily or code run, the daily scan, the backup check, the 2FA reminder.
    QCoro::Task<> tick();
    bool ticking() const { return m_ticking; }
    // Replaces the AC-power probe (tests).
    void setPowerProbe(std::function<bool()> probe) { m_powerProbe = std::move(probe); }

    // ---- place test and repository password ----

    struct TestResult {
        bool ok = false;
        QString text;
    };
    [[nodiscard]] QCoro::Task<TestResult> test(Place place);
    // A new recovery phrase, stored as the repository password; none unless it reads back.
    [[nodiscard]] std::optional<QString> createPassword();
    // Stores a typed password or recovery phrase; the error text when the Keychain did not keep it.
    [[nodiscard]] std::optional<QString> usePassword(const QString& entered);
    // The text `usePassword` stores for `entered`; none for a blank entry.
    [[nodiscard]] static std::optional<QString> normalizedPassword(const QString& entered);

    // ---- snapshots, search and restore ----
    // None of these look at or touch the running flag: they may run beside a backup.

    // The place's snapshots, newest first; empty when anything fails. Backups made elsewhere (another
    // computer, this one before a new start) count from then on: the place's last backup and the key
    // files' are never older than the newest snapshot listed.
    [[nodiscard]] QCoro::Task<QList<Snapshot>> snapshots(Place place);
    // The direct entries of `dir` in the snapshot, folders first, then by name; empty on failure.
    [[nodiscard]] QCoro::Task<QList<Node>> list(Place place, Snapshot snapshot, QString dir);
    // Every entry of every snapshot whose name matches `pattern` (a plain word: names containing it),
    // newest snapshot first; empty on failure.
    [[nodiscard]] QCoro::Task<QList<FoundItem>> find(Place place, QString pattern);
    // Restores the item at `path` beside its original (or into Downloads) under a marked name that
    // nothing has yet; the new path, or the text to show.
    [[nodiscard]] QCoro::Task<Result<QString>> restore(Place place, Snapshot snapshot, QString path);

    // ---- backup check ----

    // Checks every restic place (structure and 5 % of the data, then one small file read back),
    // records the outcome and reports it to Telegram. Does nothing while a run or check is under way.
    QCoro::Task<> verify();

    // The repository password is kept under `KeychainAccount::repositoryPassword`.
    static bool hasPassword();
    [[nodiscard]] static std::optional<QString> password();

signals:
    void settingsChanged();
    void runningChanged(bool running);
    void progressChanged(const QString& progress);
    // The folders to watch now; empty when the watch must stop.
    void watchedFoldersChanged(const QStringList& folders);

private:
    Engine();

    [[nodiscard]] QCoro::Task<std::optional<QString>> backupPlace(Place place, QList<Source> sources,
                                                                  QString password, bool retention);
    // Whether a run limited to `only` backs `place` up now (enabled, configured, the network rule).
    bool takesPart(const Place& place, const std::optional<QUuid>& only) const;
    // A run that cannot have the repository password: its places' error says why, logged once.
    void skipForPassword(const std::set<SourceKind>& kinds, const std::optional<QUuid>& only);
    // The same for the run that a tick without the password would have started.
    void notePasswordSkip();
    // Takes the latest backups a listing of the place found, where they are later than those known
    // (and not after now); nothing when the place is gone.
    void noteLatest(const QUuid& placeId, const SnapshotRules::Latest& latest);
    // Finds the place by id in the current settings and applies `change` to it; nothing when it is gone.
    template <typename Change> void updatePlace(const QUuid& id, Change change);

    Settings m_settings;
    std::optional<Store::Damage> m_settingsDamage;
    QStringList m_watched;
    QStringList m_keyFiles;
    bool m_running = false;
    QString m_progress;
    std::optional<QUuid> m_progressPlace;
    NetworkPath* m_network = nullptr;
    QTimer* m_timer = nullptr;
    RansomWatch* m_watch = nullptr;
    bool m_ticking = false;
    std::function<bool()> m_powerProbe;
};

// When the schedule does what.
namespace ScheduleRules {
enum class BackupDue { none, daily, code };
// A daily run when the last files run is a day old, else a code run when the last is two hours old.
BackupDue backupDue(const Settings& settings, const QDateTime& now);
bool scanDue(const Settings& settings, const QDateTime& now);
// The first check comes 30 days after the first files run, then every 30 days.
enum class CheckStep { none, stampFirst, verify };
CheckStep checkStep(const Settings& settings, const QDateTime& now);
bool reminderDue(const Settings& settings, const QDateTime& now);
// The two-factor reminder as it is stored: in the interface language of the day it was added.
QString reminderAlert();
// An alert in either language is the one reminder, so a language change neither doubles nor strands it.
bool isReminderAlert(const QString& alert);
} // namespace ScheduleRules

// The backup run's fixed rules, apart so that they can be checked on their own.
namespace BackupRules {
// One `restic backup` per source: tags, the fixed exclusions, the path.
QStringList backupArguments(const Source& source);
// Pruning is due when never done or at least 14 days ago.
bool pruneDue(const Place& place, const QDateTime& now);
// `keepLast` keeps that many latest snapshots of each group besides: the test service's runs take
// several snapshots a day, which the daily rule would thin to one.
QStringList forgetArguments(const Place& place, bool prune, std::optional<int> keepLast = std::nullopt);
// "<place kind> · <last component of the source path>", trailing slashes not counted.
QString progressLabel(PlaceKind kind, const QString& sourcePath);
// "<label> — 42%" from one of restic's status lines; none for any other line.
std::optional<QString> progressText(const QString& label, const QString& line);
} // namespace BackupRules

template <typename Change> void Engine::updatePlace(const QUuid& id, Change change) {
    Settings s = m_settings;
    for (Place& p : s.places) {
        if (p.id != id) continue;
        change(p);
        setSettings(s);
        return;
    }
}
