#pragma once

#include "Model.h"

#include <QObject>
#include <QStringList>

class NetworkPath;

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
    // Saves the file, also when nothing changed, and restarts the watch when the watched folders change.
    void setSettings(const Settings& settings);

    bool running() const { return m_running; }
    void setRunning(bool running);
    const QString& progress() const { return m_progress; }
    void setProgress(const QString& progress);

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
    // Adds ~/Projects as a code source when there are no sources yet and the folder exists.
    void addDefaultSources();

    // The Keychain account of the repository password.
    static QString passwordAccount() { return QStringLiteral("vvci-msdrmlia"); }
    static bool hasPassword();

signals:
    void settingsChanged();
    void runningChanged(bool running);
    void progressChanged(const QString& progress);
    // The folders to watch now; empty when the watch must stop.
    void watchedFoldersChanged(const QStringList& folders);

private:
    Engine();

    Settings m_settings;
    QStringList m_watched;
    QStringList m_keyFiles;
    bool m_running = false;
    QString m_progress;
    NetworkPath* m_network = nullptr;
};
