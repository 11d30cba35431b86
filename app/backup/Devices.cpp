/*
 * Manages the restic keys that open the backup places: pairing a phone adds one at each place it
 * can reach, listing groups the keys of all places into devices, and revoking removes a device's
 * keys. Keys that cannot be removed yet are kept in the settings as pending entries, which
 * retryPending works through later with the same remove() helper. These operations are coroutines
 * that suspend while restic runs, so they queue through one shared Turn and read the settings
 * again after waiting. Pairing seals the new password and the cloud keys under a short code and
 * returns the result as text and QR image.
 */
#include "app/backup/Devices.h"

#include "app/backup/Restic.h"
#include "app/common/L10n.h"
#include "platform/Clock.h"
#include "platform/CodePoints.h"
#include "platform/Crypto.h"
#include "platform/Json.h"
#include "platform/Qr.h"
#include "platform/Uuid.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <deque>
#include <map>
#include <set>

// Equal values must have equal hashes, so a field mixed in here must be one that equality compares
// as well. The same goes for the two overloads below.
size_t qHash(const RepoKey& key, size_t seed) {
    return qHashMulti(seed, key.current, key.id, key.userName, key.hostName, key.created);
}

size_t qHash(const Device::KeyRef& ref, size_t seed) {
    return qHashMulti(seed, ref.placeId, ref.keyId);
}

size_t qHash(const Device& device, size_t seed) {
    return qHashMulti(seed, device.host, device.user, device.created, device.isThisMac,
                      qHashRange(device.keys.begin(), device.keys.end()));
}

namespace Devices {

namespace {

// Device operations take turns in the order they were called: a revocation reads the pending
// removals after its restic runs and a retry before its own, so two of them side by side could write
// over each other's entries.
class Turn {
public:
    // Construct it directly after co_await Wait{}, which has already claimed the queue; the
    // destructor gives the claim back on whichever co_return ends the operation. An operation
    // holding a Turn must not await another one that takes a Turn, since each would wait for the
    // other.
    Turn() = default;
    ~Turn() {
        Queue& q = queue();
        // busy is cleared only when nobody waits. Otherwise it stays true until the next waiter
        // has resumed, so an operation called in between joins the end of the queue instead of
        // overtaking.
        if (q.waiting.empty()) {
            q.busy = false;
            return;
        }
        // The turn passes on at once; the next one resumes from the event loop, not from inside the
        // coroutine that is ending here.
        const std::coroutine_handle<> next = q.waiting.front();
        q.waiting.pop_front();
        QTimer::singleShot(0, [next] { next.resume(); });
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    // co_await it, then hold a Turn for as long as the operation runs.
    struct Wait {
        // Returning true claims the free queue and continues without suspending. A coroutine that
        // had to wait does not set busy itself, because the flag was left true for it.
        bool await_ready() const noexcept {
            if (queue().busy) return false;
            queue().busy = true;
            return true;
        }
        void await_suspend(std::coroutine_handle<> waiting) const { queue().waiting.push_back(waiting); }
        void await_resume() const noexcept {}
    };

private:
    struct Queue {
        bool busy = false;
        std::deque<std::coroutine_handle<>> waiting;
    };
    // Main thread only.
    static Queue& queue() {
        static Queue q;
        return q;
    }
};

// Group name for the Mac's own keys in list(). It has no bar, so it cannot equal a group made of
// host, bar and user.
const QString kThisMac = QStringLiteral("this-mac");

// A key that is still there and why: revoke() stores the key for a retry and shows the reason to
// the user.
struct Failure {
    Device::KeyRef key;
    QString reason;
};

// The form in which a key is kept in the settings' pending list: place id, bar, restic key id.
// keyRef() reads it back.
QString entry(const Device::KeyRef& key) {
    return upperUuid(key.placeId) + QLatin1Char('|') + key.keyId;
}

std::optional<Device::KeyRef> keyRef(const QString& entry) {
    const qsizetype bar = entry.indexOf(QLatin1Char('|'));
    // Catches a missing bar (-1), an empty place id (0) and an empty key id (bar at the end). The
    // split is at the first bar, so a later one stays part of the key id.
    if (bar <= 0 || bar == entry.size() - 1) return std::nullopt;
    const std::optional<QUuid> placeId = parseUuid(entry.left(bar));
    if (!placeId) return std::nullopt;
    return Device::KeyRef{*placeId, entry.mid(bar + 1)};
}

} // namespace

// Every member required with its type; other members are ignored.
std::optional<QList<RepoKey>> decodeKeys(const QString& output) {
    // One entry with a missing or mistyped member rejects the whole output, so a partly understood
    // list is never taken for a complete one. An empty array is valid and gives an empty list,
    // which differs from none.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(output.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    QList<RepoKey> keys;
    for (const QJsonValue& value : document.array()) {
        const QJsonObject o = value.toObject();
        const QJsonValue current = o.value(QLatin1String("current"));
        const QJsonValue id = o.value(QLatin1String("id"));
        const QJsonValue userName = o.value(QLatin1String("userName"));
        const QJsonValue hostName = o.value(QLatin1String("hostName"));
        const QJsonValue created = o.value(QLatin1String("created"));
        if (!value.isObject() || !current.isBool() || !id.isString() || !userName.isString() ||
            !hostName.isString() || !created.isString())
            return std::nullopt;
        keys.append(RepoKey{current.toBool(), id.toString(), userName.toString(), hostName.toString(),
                            created.toString()});
    }
    return keys;
}

namespace {

struct KeyList {
    RunResult run;
    // None when the run failed or its output is not a key list.
    std::optional<QList<RepoKey>> keys;
};

// The arguments are taken by value: the coroutine is suspended while restic runs, and a reference
// to a caller's temporary could dangle by then. The run is returned along with the keys so that
// callers can word the failure.
QCoro::Task<KeyList> listKeys(Place place, QString password) {
    const QStringList arguments{QStringLiteral("key"), QStringLiteral("list"), QStringLiteral("--json")};
    KeyList list;
    list.run = co_await Restic::run(place, arguments, password);
    if (list.run.code == 0) list.keys = decodeKeys(list.run.out);
    co_return list;
}

QString placeError(const Place& place, const QString& text) {
    return title(place.kind) + QStringLiteral(": ") + text;
}

// Returns a copy, so the caller can keep using the place across a co_await even if the settings
// are replaced meanwhile.
std::optional<Place> placeById(const Settings& settings, const QUuid& id) {
    for (const Place& place : settings.places)
        if (place.id == id) return place;
    return std::nullopt;
}

// The keys that were not removed, each with its reason, in the given order. The Mac's own key and keys
// restic no longer lists count as removed.
QCoro::Task<QList<Failure>> remove(Context context, QList<Device::KeyRef> keys) {
    QList<Failure> failures;
    const std::optional<QString> password = context.password();
    if (!password) {
        // Without the password every key counts as failed, so the callers keep them all pending
        // instead of forgetting them.
        for (const Device::KeyRef& key : keys)
            failures.append({key, localized(QStringLiteral("Нужен ключ"))});
        co_return failures;
    }
    for (const Device::KeyRef& key : keys) {
        // Read afresh for every key: the settings may change while restic runs.
        const std::optional<Place> place = placeById(context.settings(), key.placeId);
        // A place that was deleted or is no longer configured is a failure too, so its keys stay
        // pending and can be removed if it comes back.
        if (!place || !place->isConfigured()) {
            failures.append({key, localized(QStringLiteral("Место не настроено"))});
            continue;
        }
        const KeyList list = co_await listKeys(*place, *password);
        if (!list.keys) {
            failures.append({key, placeError(*place, Restic::failureText(list.run))});
            continue;
        }
        const auto listed = std::find_if(list.keys->begin(), list.keys->end(),
                                         [&](const RepoKey& k) { return k.id == key.keyId; });
        // Skipping without a failure is what makes a retry harmless: a key already removed by an
        // earlier run, or elsewhere, simply leaves the pending list.
        if (listed == list.keys->end() || listed->current) continue;

        // A bucket under a deletion lock refuses to delete the key's file until the lock has passed
        // (with an hour to spare), so restic is not asked before then.
        if (place->lockDays && *place->lockDays >= 1) {
            const int days = *place->lockDays;
            const std::optional<QDateTime> created = createdTime(listed->created);
            // For a lock of 30 days the key must be at least 30 * 86,400 + 3,600 = 2,595,600
            // seconds old. The product is taken in 64 bits because in milliseconds a 32-bit int
            // would overflow from 25 days on. When the creation time cannot be read, restic is
            // asked right away.
            if (created && created->msecsTo(Clock::shared().now()) < (qint64(days) * 86'400 + 3'600) * 1000) {
                const QString text = localized(QStringLiteral("ключ удалится через %d дн."));
                failures.append({key, placeError(*place, fillPlaceholders(text, {QString::number(days)}))});
                continue;
            }
        }
        const QStringList arguments{QStringLiteral("key"), QStringLiteral("remove"), listed->id};
        const RunResult removal = co_await Restic::run(*place, arguments, *password);
        if (removal.code != 0) failures.append({key, placeError(*place, Restic::failureText(removal))});
    }
    co_return failures;
}

// Exactly 32 characters, with I, O, 0 and 1 left out. newCode() picks with % 32, so a shorter
// alphabet would be indexed past its end.
const QString kCodeAlphabet = QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789");
const QString kPairingPrefix = QStringLiteral("arkel1:");
// The salt comes first in the sealed bytes, so its length is part of the pairing text's format,
// and pairingTextLength() counts it.
constexpr int kSaltBytes = 16;

// What the phone needs to reach one place: the S3 address and region it speaks to.
QJsonObject phonePlace(const Place& place, const CloudKeys& keys) {
    // An endpoint entered for the place wins; the one derived from the place is used for S3 alone.
    // The region stays empty for B2.
    QString endpoint = place.endpoint;
    if (endpoint.isEmpty() && place.kind == PlaceKind::s3) endpoint = place.s3Endpoint();
    QString region;
    if (place.kind == PlaceKind::r2) region = QStringLiteral("auto");
    if (place.kind == PlaceKind::s3) region = place.s3Region();
    return {{QStringLiteral("kind"), rawValue(place.kind)},
            {QStringLiteral("name"), title(place.kind)},
            {QStringLiteral("endpoint"), endpoint},
            {QStringLiteral("bucket"), place.bucket},
            {QStringLiteral("prefix"), place.prefix},
            {QStringLiteral("region"), region},
            {QStringLiteral("accessKeyId"), keys.accessKeyId},
            {QStringLiteral("secretAccessKey"), keys.secretAccessKey}};
}

// pair() calls this twice, first to measure the payload and then to build the real one, so both
// have the same layout. The bytes hold the repository password and the cloud secrets in clear
// until they are sealed.
QByteArray pairingPayload(const QString& device, const QString& password, const QJsonArray& places) {
    const QJsonObject payload{{QStringLiteral("v"), 1},
                              {QStringLiteral("device"), device},
                              {QStringLiteral("password"), password},
                              {QStringLiteral("places"), places}};
    return Json::write(payload, Json::Compact);
}

// The length of the pairing text of a payload: the prefix, then salt, nonce, ciphertext and tag in
// Base64 without padding.
qsizetype pairingTextLength(qsizetype payloadBytes) {
    // Unpadded Base64 needs 4/3 of the bytes, rounded up, which the + 2 does: 1 byte gives 6 / 3 =
    // 2 characters, 2 give 3 and 3 give 4. The 7 characters of the prefix come on top.
    const qsizetype sealed = kSaltBytes + Crypto::nonceBytes + payloadBytes + Crypto::tagBytes;
    return kPairingPrefix.size() + (sealed * 4 + 2) / 3;
}

} // namespace

QList<Place> places(const Context& context) {
    QList<Place> usable;
    for (const Place& place : context.resticPlaces()) {
        const bool s3 = place.kind == PlaceKind::r2 || place.kind == PlaceKind::s3 ||
                        (place.kind == PlaceKind::b2 && place.endpoint.startsWith(QLatin1String("https://")));
        if (s3) usable.append(place);
    }
    return usable;
}

// Ten characters, one per random byte: a byte of 200 gives 200 % 32 = 8, the letter J. The cast
// matters where char is signed, since that byte would otherwise be negative and so would the
// index.
std::optional<QString> newCode() {
    const std::optional<QByteArray> bytes = Crypto::randomBytes(10);
    if (!bytes) return std::nullopt;
    QString code;
    // 256 is a multiple of 32: every character is equally likely.
    for (const char byte : *bytes)
        code += kCodeAlphabet.at(static_cast<unsigned char>(byte) % 32);
    return code;
}

std::optional<QImage> qrImage(const QString& text) {
    return Qr::image(text.toUtf8());
}

// First come the checks and everything that can fail without restic, then one key per place, and
// last the sealing of what was reached. All places get the same device name and password, so the
// phone needs just one of each and list() shows its keys as a single device.
QCoro::Task<Result<Pairing>> pair(Context context, QString name) {
    co_await Turn::Wait{};
    const Turn turn;

    const std::optional<QString> password = context.password();
    if (!password) co_return Result<Pairing>::failure(localized(QStringLiteral("Нужен ключ")));
    const QList<Place> usable = places(context);
    if (usable.isEmpty())
        co_return Result<Pairing>::failure(
            localized(QStringLiteral("Для телефона нужно облако R2, S3 или B2 с S3-адресом")));

    // Everything random, and the sealing key, before restic runs: a failure now leaves no key behind.
    const QString sealFailure = QStringLiteral("seal");
    std::optional<QByteArray> secret = Crypto::randomBytes(Crypto::keyBytes);
    const std::optional<QString> label = newCode();
    const std::optional<QString> code = newCode();
    const std::optional<QByteArray> salt = Crypto::randomBytes(kSaltBytes);
    const std::optional<QByteArray> nonce = Crypto::randomBytes(Crypto::nonceBytes);
    if (!secret || !label || !code || !salt || !nonce) co_return Result<Pairing>::failure(sealFailure);
    Crypto::Key key;
    if (!Crypto::pbkdf2Sha256(code->toUtf8(), *salt, pairingRounds, key))
        co_return Result<Pairing>::failure(sealFailure);
    // Base64 turns the random bytes into text that restic can take as a password; the raw bytes
    // are wiped as soon as they are encoded.
    const QString devicePassword = QString::fromLatin1(secret->toBase64());
    Crypto::wipe(*secret);
    // Four random characters tell apart two phones of the same name, which list() would otherwise
    // merge into one device, because it groups by host and user.
    const QString device = name + QStringLiteral(" · ") + label->left(4);

    // The text with every place that could get a key must fit one QR code, or no key is made.
    QJsonArray all;
    for (const Place& place : usable)
        if (const std::optional<CloudKeys> keys = CloudKeys::load(place.id))
            all.append(phonePlace(place, *keys));
    if (pairingTextLength(pairingPayload(device, devicePassword, all).size()) > Qr::capacity)
        co_return Result<Pairing>::failure(QStringLiteral("qr"));

    QJsonArray reached;
    const QStringList addKey{QStringLiteral("key"),    QStringLiteral("add"),
                             QStringLiteral("--host"), device,
                             QStringLiteral("--user"), QStringLiteral("arkel-device")};
    // The password of the key being added, while the Mac's own password opens the repository for
    // the command. Each restic key has its own password, so removing this one leaves the others
    // working.
    const std::optional<QString> newPassword = devicePassword;
    for (const Place& place : usable) {
        // The repository must exist before a key can be added to it.
        if (const std::optional<QString> failed = co_await context.ensureRepo(place, *password))
            co_return Result<Pairing>::failure(*failed);
        const RunResult added = co_await Restic::run(place, addKey, *password, newPassword);
        if (added.code != 0) co_return Result<Pairing>::failure(Restic::failureText(added));
        // Read again: the keys may have changed while restic ran.
        if (const std::optional<CloudKeys> keys = CloudKeys::load(place.id))
            reached.append(phonePlace(place, *keys));
    }

    QByteArray plain = pairingPayload(device, devicePassword, reached);
    if (plain.isEmpty()) co_return Result<Pairing>::failure(QStringLiteral("json"));
    const std::optional<QByteArray> box = Crypto::sealGcm(plain, key, *nonce);
    // Wiped before the result is looked at, so the clear payload is erased on the failure path as
    // well.
    Crypto::wipe(plain);
    if (!box) co_return Result<Pairing>::failure(sealFailure);
    // The salt travels in the text because the reader needs it to derive the key from the code.
    // The code itself is not in the text and is returned separately.
    const QString text =
        kPairingPrefix +
        QString::fromLatin1(
            (*salt + *box).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    std::optional<QImage> qr = qrImage(text);
    // The cloud keys were read again after the early length check, so the final text can still
    // turn out too long for a QR code.
    if (!qr) co_return Result<Pairing>::failure(QStringLiteral("qr"));
    // The hyphen is for display: ABCDEFGHJK is shown as ABCDE-FGHJK, but the sealing key was
    // derived from the ten characters without it.
    co_return Pairing{std::move(*qr), code->left(5) + QLatin1Char('-') + code->right(5), text, device};
}

QList<Place> allPlaces(const Settings& settings) {
    QList<Place> places;
    for (const Place& place : settings.places)
        if (place.kind != PlaceKind::github && place.isConfigured()) places.append(place);
    return places;
}

std::optional<QDateTime> createdTime(const QString& created) {
    // restic writes its local time without a zone; anything after the seconds is left out.
    if (created.size() < 19) return std::nullopt;
    // The first 19 characters are yyyy-MM-dd, a separator and HH:mm:ss. The separator at index 10
    // may be T or a space and is made a space to match the format. The result is in local time,
    // which remove() compares with the clock.
    QString text = created.left(19);
    if (text[10] == QLatin1Char('T')) text[10] = QLatin1Char(' ');
    const QDateTime time = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!time.isValid()) return std::nullopt;
    return time;
}

QCoro::Task<Listing> list(Context context) {
    co_await Turn::Wait{};
    const Turn turn;

    const std::optional<QString> password = context.password();
    // Without the password the listing is empty and carries no error.
    if (!password) co_return Listing{};
    std::map<QString, Device> devices;
    QStringList errors;
    const QList<Place> places = allPlaces(context.settings());
    for (const Place& place : places) {
        const KeyList list = co_await listKeys(place, *password);
        // A place that cannot be read adds an error and the others are still listed, so devices
        // may be incomplete whenever errors is not empty.
        if (!list.keys) {
            errors.append(placeError(place, Restic::failureText(list.run)));
            continue;
        }
        for (const RepoKey& key : *list.keys) {
            // The key restic marks as current is the one this Mac opened the repository with.
            // These keys form one group across places, even if their host names differ.
            const QString group = key.current ? kThisMac : key.hostName + QLatin1Char('|') + key.userName;
            const auto [it, fresh] = devices.try_emplace(group);
            // The first key seen in a group supplies the names and the creation time, cut to 16
            // characters, which drops the seconds. Later keys of the group add only their
            // references.
            if (fresh) it->second = Device{key.hostName, key.userName, key.created.left(16), key.current, {}};
            it->second.keys.append(Device::KeyRef{place.id, key.id});
        }
    }

    Listing listing;
    for (auto& [group, device] : devices)
        listing.devices.append(std::move(device));
    // This Mac comes first, then devices by host name and, for equal names, by creation time.
    // Comparing that as text works because it runs from year to minute.
    std::sort(listing.devices.begin(), listing.devices.end(), [](const Device& a, const Device& b) {
        if (a.isThisMac != b.isThisMac) return a.isThisMac;
        if (a.host != b.host) return codePointLess(a.host, b.host);
        return codePointLess(a.created, b.created);
    });
    listing.errors = errors;
    co_return listing;
}

QCoro::Task<std::optional<QString>> revoke(Context context, Device device) {
    // The Mac's own key is never revoked, so this returns before queueing. None means success to
    // the caller; a text means some keys remain.
    if (device.isThisMac) co_return std::nullopt;
    co_await Turn::Wait{};
    const Turn turn;

    const QList<Failure> failures = co_await remove(context, device.keys);
    // Read after the removals, not before: the settings may have changed while restic ran, and
    // writing back an older copy would undo that.
    Settings settings = context.settings();
    const QStringList before = settings.pendingRevokes.value_or(QStringList());
    // The set merges duplicates. The device's entries are first taken out and the failed ones put
    // back: with A and B pending, revoking B and C where only C fails leaves A and C. Entries of
    // other devices are untouched.
    std::set<QString> pending(before.begin(), before.end());
    for (const Device::KeyRef& key : device.keys)
        pending.erase(entry(key));
    for (const Failure& failure : failures)
        pending.insert(entry(failure.key));
    // An empty list is stored as no value, the same state as when nothing was ever pending.
    if (pending.empty())
        settings.pendingRevokes.reset();
    else
        settings.pendingRevokes = QStringList(pending.begin(), pending.end());
    context.setSettings(settings);

    if (failures.isEmpty()) co_return std::nullopt;
    QStringList reasons;
    for (const Failure& failure : failures)
        reasons.append(failure.reason);
    co_return localized(
        QStringLiteral("Часть ключей защищена от удаления — Аркел повторит попытку сам каждый день. "
                       "Телефон уже не откроет копии после следующей попытки; приложение на нём "
                       "стирает данные.")) +
        QStringLiteral(" (") + reasons.join(QStringLiteral("; ")) + QLatin1Char(')');
}

// Tries every readable pending entry once and keeps those that failed again. The caller decides
// when to run it.
QCoro::Task<> retryPending(Context context) {
    co_await Turn::Wait{};
    const Turn turn;

    QList<Device::KeyRef> keys;
    for (const QString& pending : context.settings().pendingRevokes.value_or(QStringList()))
        if (const std::optional<Device::KeyRef> key = keyRef(pending)) keys.append(*key);
    // Nothing usable: the entries stay as they are.
    if (keys.isEmpty()) co_return;

    const QList<Failure> failures = co_await remove(context, keys);
    Settings settings = context.settings();
    if (failures.isEmpty()) {
        settings.pendingRevokes.reset();
    } else {
        // The list is replaced rather than merged, so an entry that keyRef() could not read is
        // dropped once at least one other was usable. Holding the Turn keeps revoke() from adding
        // entries between the read above and this write.
        QStringList still;
        for (const Failure& failure : failures)
            still.append(entry(failure.key));
        settings.pendingRevokes = still;
    }
    context.setSettings(settings);
}

} // namespace Devices
