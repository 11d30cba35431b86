/*
 * Holds the engine's shared state: settings, running flag and progress, with the repository
 * password kept in the Keychain. Settings change by copying m_settings, editing the copy and
 * passing it to setSettings, which saves it and signals; the status is worked out from them on
 * demand. The folder watcher and the devices code reach the engine through callbacks, so they read
 * the current settings and write by the same path.
 */
#include "app/backup/Engine.h"

#include "app/backup/Devices.h"
#include "app/backup/RansomWatch.h"
#include "app/common/Keychain.h"
#include "platform/Clock.h"
#include "platform/NetworkPath.h"
#include "platform/Paths.h"
#include "platform/Power.h"
#include "platform/Uuid.h"

#include <QFileInfo>

#include <algorithm>

Engine& Engine::shared() {
    // Owned for the process's whole life; there is no teardown.
    static Engine* engine = new Engine();
    return *engine;
}

Engine::Engine()
    : m_network(new NetworkPath(this)) {
    Store::Loaded loaded = Store::read();
    // Assigned directly, so loading neither saves nor signals.
    m_settings = std::move(loaded.settings);
    m_settingsDamage = std::move(loaded.damage);
}

// Replaces the whole record: a copy taken before a co_await would undo changes made during it, so
// take it right before the call.
void Engine::setSettings(const Settings& settings) {
    const bool watchWas = m_settings.ransomWatch;
    m_settings = settings;
    Store::save(m_settings);

    QStringList folders;
    for (const Source& source : m_settings.sources)
        if (source.enabled) folders.append(source.path);
    const bool restart = folders != m_watched || m_settings.ransomWatch != watchWas;
    // Set before the signals, so a slot that calls setSettings again compares with the new list.
    m_watched = folders;
    emit settingsChanged();
    if (restart) emit watchedFoldersChanged(m_settings.ransomWatch ? folders : QStringList());
}

void Engine::setRunning(bool running) {
    if (running == m_running) return;
    m_running = running;
    emit runningChanged(running);
}

void Engine::setProgress(const QString& progress) {
    // An empty text drops the place too; any other keeps the current one.
    setProgress(progress, progress.isEmpty() ? std::nullopt : m_progressPlace);
}

void Engine::setProgress(const QString& progress, const std::optional<QUuid>& place) {
    if (progress == m_progress && place == m_progressPlace) return;
    m_progress = progress;
    m_progressPlace = place;
    emit progressChanged(progress);
}

std::optional<QString> Engine::password() {
    return Keychain::getText(KeychainAccount::repositoryPassword);
}

bool Engine::hasPassword() {
    return password().has_value();
}

Status Engine::status() const {
    return statusFor(m_settings, m_running, Clock::shared().now(), hasPassword());
}

// The first rule that matches wins: a run hides a pause, and a pause hides errors.
Status Engine::statusFor(const Settings& s, bool running, const QDateTime& now, bool hasPassword) {
    if (running) return Status::running;
    if (s.pausedUntil && *s.pausedUntil > now) return Status::paused;
    const bool anyEnabled =
        std::any_of(s.places.begin(), s.places.end(), [](const Place& p) { return p.enabled; });
    if (!anyEnabled || s.sources.isEmpty()) return Status::none;
    // Without the repository password no backup can run: that needs the person, it is not "all saved".
    if (s.setupDone && !hasPassword) return Status::error;
    for (const Place& p : s.places)
        if (p.enabled && p.lastError) return Status::error;
    if (s.lastCheckOK == false) return Status::error;
    if (RansomWatch::alarmStands(s.alerts)) return Status::error;
    // More than 48 hours (172'800'000 ms) since the last backup is an error; a place with no
    // backup on record does not count here.
    for (const Place& p : s.places)
        if (p.enabled && p.lastBackup && p.lastBackup->msecsTo(now) > 172'800'000 && p.isConfigured())
            return Status::error;
    return Status::ok;
}

void Engine::pause(double hours) {
    Settings s = m_settings;
    // Fractions count: 1.5 hours make 5'400'000 ms. Zero or less ends the pause.
    if (hours > 0)
        s.pausedUntil = Clock::shared().now().addMSecs(static_cast<qint64>(hours * 3'600'000.0));
    else
        s.pausedUntil.reset();
    setSettings(s);
}

bool Engine::onPower() const {
    return m_powerProbe ? m_powerProbe() : Power::onMains();
}

bool Engine::onWiFi() const {
    return m_network->onWiFiOrEthernet();
}

// Gives copies, so a caller such as verify() can go on through its list when the settings change
// during a wait.
QList<Place> Engine::resticPlaces() const {
    QList<Place> places;
    for (const Place& p : m_settings.places)
        if (p.enabled && p.kind != PlaceKind::github && p.isConfigured()) places.append(p);
    return places;
}

Devices::Context Engine::devicesContext() {
    return {.settings = [this]() -> const Settings& { return m_settings; },
            .setSettings = [this](const Settings& settings) { setSettings(settings); },
            .password = &Engine::password,
            .resticPlaces = [this] { return resticPlaces(); },
            .ensureRepo = [this](Place place, QString password) { return ensureRepo(place, password); }};
}

RansomWatch& Engine::ransomWatch() {
    if (!m_watch) {
        // Lives as long as the engine, for the process's whole life.
        m_watch =
            new RansomWatch({.settings = [this]() -> const Settings& { return m_settings; },
                             .setSettings = [this](const Settings& settings) { setSettings(settings); }},
                            this);
        // Connected once, when the watcher is made; later changes of folders reach it by this
        // signal, with an empty list when watching is switched off.
        connect(this, &Engine::watchedFoldersChanged, m_watch, &RansomWatch::restart);
    }
    return *m_watch;
}

void Engine::addDefaultSources() {
    // One source of any kind, even a disabled one, is enough to leave the list alone.
    if (!m_settings.sources.isEmpty()) return;
    const QString projects = Paths::home() + QStringLiteral("/Projects");
    if (!QFileInfo::exists(projects)) return;
    Settings s = m_settings;
    s.sources.append(Source{newUuid(), projects, SourceKind::code, true});
    setSettings(s);
}
