#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <optional>

// The application's settings record, its backup places and folders, and the settings file.

enum class PlaceKind { r2, b2, s3, icloud, gdrive, dropbox, onedrive, yandex, sftp, folder, github };

// Every kind, in the order the places view offers them.
const std::array<PlaceKind, 11>& allPlaceKinds();
QString rawValue(PlaceKind kind);
[[nodiscard]] std::optional<PlaceKind> placeKindFromRaw(const QString& raw);
// The kind's name in the interface language.
QString title(PlaceKind kind);
// restic needs access keys for it.
bool isNetwork(PlaceKind kind);
// A folder on this computer that a sync client may upload later (backed up even without Wi-Fi).
bool isLocalFolder(PlaceKind kind);

enum class SourceKind { code, files };
QString rawValue(SourceKind kind);

enum class LockMode { always, idle };
QString rawValue(LockMode mode);

struct Place {
    QUuid id;
    PlaceKind kind = PlaceKind::folder;
    bool enabled = true;
    QString endpoint;
    QString bucket;
    QString prefix = QStringLiteral("arkel");
    std::optional<QString> region;
    QString path;
    std::optional<QString> host;
    std::optional<QString> port;
    std::optional<QString> user;
    std::optional<QString> driveId;
    std::optional<QString> driveType;
    std::optional<int> lockDays;
    std::optional<QDateTime> lastPrune;
    bool initialized = false;
    std::optional<QDateTime> lastBackup;
    std::optional<QString> lastError;
    std::optional<qint64> usedBytes;

    // A new place of `kind` with a fresh id.
    static Place make(PlaceKind kind);

    // The restic repository string; empty for GitHub places.
    QString repository() const;
    // Amazon's S3 address for the place's region, for S3 places without an endpoint of their own.
    QString s3Endpoint() const;
    // The S3 region: the place's own, or us-east-1 when it has none or a blank one.
    QString s3Region() const;
    // Every field and credential the kind needs is there (reads the Keychain).
    bool isConfigured() const;

    bool operator==(const Place&) const = default;
};

struct Source {
    QUuid id;
    QString path;
    SourceKind kind = SourceKind::files;
    bool enabled = true;

    bool operator==(const Source&) const = default;
};

// The access keys of one place, kept in the Keychain only.
struct CloudKeys {
    QString accessKeyId;
    QString secretAccessKey;
    std::optional<QString> token;

    [[nodiscard]] static std::optional<CloudKeys> load(const QUuid& placeId);
    // Stores the record and reads it back; false unless the Keychain holds exactly this record.
    [[nodiscard]] bool save(const QUuid& placeId) const;
    // The Keychain account of a place's keys.
    static QString account(const QUuid& placeId);

    bool operator==(const CloudKeys&) const = default;
};

struct Settings {
    bool setupDone = false;
    QList<Place> places;
    QList<Source> sources;
    bool onlyOnPower = false;
    bool onlyOnWiFi = false;
    LockMode lockMode = LockMode::idle;
    // 1 to 60; the file's value is held to that range when read.
    int lockMinutes = 5;
    QString telegramChatId;
    std::optional<QDateTime> pausedUntil;
    std::optional<QDateTime> lastCodeRun;
    std::optional<QDateTime> lastFilesRun;
    std::optional<QDateTime> lastCheck;
    std::optional<bool> lastCheckOK;
    std::optional<QDateTime> lastSecurityScan;
    std::optional<QStringList> knownPublicRepos;
    QStringList alerts;
    std::optional<QDateTime> twoFAReviewed;
    std::optional<QDateTime> lastKeysRun;
    std::optional<int> keyFilesCount;
    bool ransomWatch = true;
    std::optional<QStringList> pendingRevokes;

    bool operator==(const Settings&) const = default;
};

// JSON forms as the settings file holds them. Decoding is strict: a wrong type, a missing required
// key or a date with fractions of a second gives none.
QJsonObject toJson(const Place& place);
QJsonObject toJson(const Source& source);
QJsonObject toJson(const Settings& settings);
[[nodiscard]] std::optional<Place> placeFromJson(const QJsonValue& value);
[[nodiscard]] std::optional<Source> sourceFromJson(const QJsonValue& value);
[[nodiscard]] std::optional<Settings> settingsFromJson(const QJsonValue& value);

// The exclusion patterns of every backup.
const QStringList& defaultExcludes();

// "just now", "5 min. ago", … in the interface language; "never" for none.
QString relativeDate(const std::optional<QDateTime>& date);
// The same for a given language and moment (what the views use, made testable).
QString relativeDate(const std::optional<QDateTime>& date, const QDateTime& now, bool russian);

// A size as file managers show it, in decimal units: "Zero KB", "1 byte", "12 KB", "1.5 MB", "2.25 GB"
// ("Ноль КБ", "1 байт", "1,5 МБ" in Russian). Kilobytes have no fraction, megabytes one digit, larger
// units two; trailing zeros are dropped.
QString byteCount(qint64 bytes);
QString byteCount(qint64 bytes, bool russian);

namespace Store {

// The data folder: "ARKEL_DATA_DIR" when set, else "Arkel" in the Application Support folder.
// Created (0700) at every call.
QString dir();
QString settingsPath();
// Keeps what was read of a file that cannot be loaded beside it in the data folder, as `prefix`, the
// time in seconds and ".json"; a second copy within the same second gets a numbered name instead of
// being lost. Gives the copy's path; none when it could not be written.
std::optional<QString> copyAside(const QByteArray& data, const QString& prefix);
// The settings file holds far less than this; a larger one is not read at all.
inline constexpr qint64 kFileLimit = qint64(16) << 20;
// Why the settings file could not be used, and where what was read of it was kept.
struct Damage {
    QString file;
    QString why;
    // None when nothing could be read, or the copy could not be written.
    std::optional<QString> copy;

    bool operator==(const Damage&) const = default;
};
struct Loaded {
    Settings settings;
    // None when the file was missing or loaded.
    std::optional<Damage> damage;
};
// Never fails: a missing file gives the defaults; an unreadable or broken one is copied aside first (one
// too large to read gets the copy's name as a second name) and said once on standard error.
Loaded read();
Settings load();
// Atomic, mode 0600; failures are silent.
void save(const Settings& settings);

} // namespace Store
