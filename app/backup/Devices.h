#pragma once

#include "app/common/Settings.h"
#include "platform/Result.h"

#include <QCoro/QCoroTask>

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>

// One key of a repository as restic's `key list --json` gives it.
struct RepoKey {
    // The key this run opened the repository with: this computer's own.
    bool current = false;
    // restic's key id as printed, passed back unchanged to `key remove`.
    QString id;
    QString userName;
    QString hostName;
    // restic's local time, "YYYY-MM-DD HH:MM:SS".
    QString created;

    bool operator==(const RepoKey&) const = default;
};

// A computer or phone that can open the backups: the keys of one host and user across the places.
struct Device {
    // One key of the device in one place.
    struct KeyRef {
        QUuid placeId;
        QString keyId;

        bool operator==(const KeyRef&) const = default;
    };

    QString host;
    QString user;
    // The first 16 characters of the creation time of the first key gathered into the device.
    QString created;
    // Made of the keys restic marks current: this computer.
    bool isThisMac = false;
    QList<KeyRef> keys;

    QString id() const { return host + QLatin1Char('|') + user; }
    bool operator==(const Device&) const = default;
};

size_t qHash(const RepoKey& key, size_t seed = 0);
size_t qHash(const Device::KeyRef& ref, size_t seed = 0);
size_t qHash(const Device& device, size_t seed = 0);

// The devices are read from restic at every call, never stored. A key that cannot be removed yet (a
// bucket under a deletion lock) waits in Settings::pendingRevokes and is retried daily. The operations
// run on the main thread, one at a time in the order they are called.
namespace Devices {

// What the operations use of the engine (`Engine::devicesContext`), asked at the moment they need
// it: an operation may wait for its turn, and the settings may change while restic runs.
struct Context {
    // The current settings.
    std::function<const Settings&()> settings;
    // Replaces (and saves) them.
    std::function<void(const Settings&)> setSettings;
    // The repository password; none without one.
    std::function<std::optional<QString>()> password;
    // The enabled, configured places that restic serves, in stored order.
    std::function<QList<Place>()> resticPlaces;
    // None when the place's repository answers or was created; else the error text.
    std::function<QCoro::Task<std::optional<QString>>(Place place, QString password)> ensureRepo;
};

// The configured places restic serves among `settings`' places, enabled or not, in stored order.
QList<Place> allPlaces(const Settings& settings);

// restic's creation time read as local time: "YYYY-MM-DD HH:MM:SS", or with "T" between date and time;
// anything after the seconds is left out. None when it does not read.
std::optional<QDateTime> createdTime(const QString& created);

// The keys of restic's `key list --json` answer; none when it is not a list of keys with every member.
std::optional<QList<RepoKey>> decodeKeys(const QString& output);

struct Listing {
    // This computer first, then by host and creation time.
    QList<Device> devices;
    // One line per place that could not be listed, in place order.
    QStringList errors;
};
QCoro::Task<Listing> list(Context context);

// Removes the device's keys from every place; this computer's own keys are never removed. None on
// success and for this computer; else the text to show, and the keys that failed stay pending.
[[nodiscard]] QCoro::Task<std::optional<QString>> revoke(Context context, Device device);

// Tries the pending removals again; what still fails stays pending for the next day. Never fails.
QCoro::Task<> retryPending(Context context);

// ---- pairing a phone ----
// The phone gets a restic key of its own in every cloud place it can reach, and a sealed text (shown
// as a QR code) that carries that key's password and the places' access data; a ten-character code,
// typed on the phone, opens it.

struct Pairing {
    QImage qr;
    // As shown: five characters, "-", five characters.
    QString code;
    // "arkel1:" and the sealed payload in URL-safe Base64 without padding.
    QString text;
    // The phone's restic host name in every place: the given name, " · " and four code characters.
    QString device;
};

// The rounds of the key derivation of the pairing text.
inline constexpr quint32 pairingRounds = 200'000;

// The places a phone can use: R2 and S3 places, and B2 places with their S3 address ("https://"),
// of the enabled, configured places restic serves; in settings order.
QList<Place> places(const Context& context);
// Ten characters of "ABCDEFGHJKLMNPQRSTUVWXYZ23456789", one secure random byte each; none when the
// random source fails.
[[nodiscard]] std::optional<QString> newCode();
// The QR code of the text's UTF-8 bytes; none when they do not fit into one.
[[nodiscard]] std::optional<QImage> qrImage(const QString& text);
// Adds the phone's key in every usable place and seals the pairing text. Keys added before a failure
// stay, and are listed (and revocable) under the device. Everything random is drawn, and the text is
// known to fit a QR code, before the first key is made.
[[nodiscard]] QCoro::Task<Result<Pairing>> pair(Context context, QString name);

} // namespace Devices
