/*
 * Converts the settings record, its places and folders, and their access keys to and from JSON,
 * and keeps them in the settings file and the Keychain. Decoding runs each object through a Reader
 * that gathers errors in one flag, tested after the last field, so one bad entry rejects the whole
 * record. Store::read() first lays the file's keys over the defaults, which lets a file with fewer
 * keys load, while a wrong type leads to a kept copy and a damage report. Access keys go to the
 * Keychain under the place's id and do not enter the settings JSON. The remaining code builds
 * restic repository strings and words dates and sizes in Russian or English.
 */
#include "app/common/Settings.h"

#include "app/common/Keychain.h"
#include "app/common/L10n.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/IsoDate.h"
#include "platform/Json.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaType>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

struct KindInfo {
    PlaceKind kind;
    // Written to the settings file and matched exactly when read back; changing one makes every
    // saved place of that kind, and with it the whole file, fail to decode.
    const char* raw;
    const char* title; // Russian; looked up in the English table outside Russian
    bool network;
};

// Rows must stand in the order of the PlaceKind enumerators, because info() uses the enum value as
// the index: sftp has the value 8 and is the ninth row. A new kind needs its row at the matching
// position, and the array size in allPlaceKinds() raised with it.
constexpr KindInfo kKinds[] = {
    {PlaceKind::r2, "r2", "Cloudflare R2", true},
    {PlaceKind::b2, "b2", "Backblaze B2", true},
    {PlaceKind::s3, "s3", "Amazon S3", true},
    {PlaceKind::icloud, "icloud", "iCloud Drive", false},
    {PlaceKind::gdrive, "gdrive", "Google Диск", false},
    {PlaceKind::dropbox, "dropbox", "Dropbox", true},
    {PlaceKind::onedrive, "onedrive", "OneDrive", true},
    {PlaceKind::yandex, "yandex", "Яндекс Диск", true},
    {PlaceKind::sftp, "sftp", "Свой сервер (SFTP)", true},
    {PlaceKind::folder, "folder", "Внешний диск", false},
    {PlaceKind::github, "github", "GitHub", true},
};

// Relies on `kind` being a named enumerator: the index is used without a range check.
const KindInfo& info(PlaceKind kind) {
    return kKinds[static_cast<int>(kind)];
}

// Strips the slashes at both ends and keeps those inside: "/a/b//" gives "a/b". For a text of
// slashes alone the first loop runs up to `end`, and the result is empty.
QString trimSlashes(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char('/'))
        ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char('/'))
        --end;
    return text.mid(begin, end - begin);
}

// ---- strict decoding: a key that is present must have the right type ----

class Reader {
public:
    // Only a reference is kept, so the object must outlive the reader. The decoders therefore hold
    // it in a named local instead of passing value.toObject() directly.
    explicit Reader(const QJsonObject& object)
        : m_object(object) {}
    bool ok() const { return m_ok; }

    // An absent key and an explicit null both give none without an error. Only a value that
    // `convert` refuses clears the flag, so none alone does not tell the caller which case it was.
    template <typename T, typename Convert> std::optional<T> optional(const char* key, Convert convert) {
        const QJsonValue v = m_object.value(QLatin1String(key));
        if (v.isUndefined() || v.isNull()) return std::nullopt;
        std::optional<T> value = convert(v);
        if (!value) m_ok = false;
        return value;
    }
    // optional() does not count an absent key as an error, so the flag is cleared here as well.
    // The caller gets a default-constructed T and decoding goes on; that value means nothing
    // unless ok() holds at the end.
    template <typename T, typename Convert> T required(const char* key, Convert convert) {
        std::optional<T> value = optional<T>(key, convert);
        if (!value) m_ok = false;
        return value.value_or(T{});
    }
    // The fallback is also returned for a wrong type, but then optional() has already cleared the
    // flag and the record is rejected all the same.
    template <typename T, typename Convert> T withDefault(const char* key, Convert convert, T fallback) {
        return optional<T>(key, convert).value_or(std::move(fallback));
    }

private:
    const QJsonObject& m_object;
    // Goes from true to false and never back, which is why a single test after the last field
    // covers them all.
    bool m_ok = true;
};

std::optional<bool> asBool(const QJsonValue& v) {
    if (!v.isBool()) return std::nullopt;
    return v.toBool();
}

// Integral numbers written with a fraction part ("5.0") still count as integers.
std::optional<qint64> asInt64(const QJsonValue& v) {
    return Json::integer(v);
}

std::optional<int> asInt(const QJsonValue& v) {
    const std::optional<qint64> n = asInt64(v);
    // Tested before narrowing, so 3000000000 gives none, and thereby an error in the reader,
    // instead of wrapping to a negative int.
    if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(*n);
}

const auto asString = Json::text;
const auto asStringList = Json::texts;

std::optional<QDateTime> asDate(const QJsonValue& v) {
    if (!v.isString()) return std::nullopt;
    return parseIsoDate(v.toString());
}

std::optional<QUuid> asUuid(const QJsonValue& v) {
    if (!v.isString()) return std::nullopt;
    return parseUuid(v.toString());
}

// All or nothing: the first item that fails to decode makes the whole list none, so a single
// malformed place rejects the settings around it. An empty array is a success and gives an empty
// list.
template <typename T, typename Decode> std::optional<QList<T>> asListOf(const QJsonValue& v, Decode decode) {
    if (!v.isArray()) return std::nullopt;
    QList<T> list;
    for (const QJsonValue& item : v.toArray()) {
        std::optional<T> value = decode(item);
        if (!value) return std::nullopt;
        list.append(std::move(*value));
    }
    return list;
}

// ---- encoding: optional fields that are none are left out ----

template <typename T> void putIf(QJsonObject& o, const char* key, const std::optional<T>& value) {
    // Leaving the key out survives the round trip, since Reader::optional() reads an absent key as
    // none again.
    if (value) o.insert(QLatin1String(key), QJsonValue(*value));
}
// A non-template overload wins over the template for the same argument type. Dates and string
// lists need one because QJsonValue has no constructor for them.
void putIf(QJsonObject& o, const char* key, const std::optional<QDateTime>& value) {
    if (value) o.insert(QLatin1String(key), isoDate(*value));
}
void putIf(QJsonObject& o, const char* key, const std::optional<QStringList>& value) {
    if (value) o.insert(QLatin1String(key), QJsonArray::fromStringList(*value));
}
void putIf(QJsonObject& o, const char* key, const std::optional<qint64>& value) {
    if (value) o.insert(QLatin1String(key), QJsonValue(*value));
}

QString secondsStamp() {
    return QString::number(Clock::shared().now().toSecsSinceEpoch());
}

} // namespace

const std::array<PlaceKind, 11>& allPlaceKinds() {
    // Built once, at the first call, from the table, so both share one order. The size 11 must
    // equal the number of rows: a larger one would read past the table, a smaller one would drop
    // kinds.
    static const std::array<PlaceKind, 11> kinds = [] {
        std::array<PlaceKind, 11> k{};
        for (size_t i = 0; i < k.size(); ++i)
            k[i] = kKinds[i].kind;
        return k;
    }();
    return kinds;
}

QString rawValue(PlaceKind kind) {
    return QString::fromLatin1(info(kind).raw);
}

// The match is exact and case-sensitive: "r2" is found, "R2" gives none.
std::optional<PlaceKind> placeKindFromRaw(const QString& raw) {
    for (const KindInfo& k : kKinds)
        if (raw == QLatin1String(k.raw)) return k.kind;
    return std::nullopt;
}

QString title(PlaceKind kind) {
    // Titles hold Cyrillic and are decoded as UTF-8, unlike the raw names, which are plain ASCII.
    // The Russian text is itself the lookup key, so editing a title in the table also means
    // editing its translation.
    return localized(QString::fromUtf8(info(kind).title));
}

bool isNetwork(PlaceKind kind) {
    return info(kind).network;
}

// The strict opposite of isNetwork(), so a kind is always exactly one of the two. By the table
// this is true for icloud, gdrive and folder.
bool isLocalFolder(PlaceKind kind) {
    return !info(kind).network;
}

// The texts must stay the same as those asSourceKind() accepts, or saved folders no longer decode.
// The same bond holds between the lock modes and asLockMode().
QString rawValue(SourceKind kind) {
    return kind == SourceKind::code ? QStringLiteral("code") : QStringLiteral("files");
}

QString rawValue(LockMode mode) {
    return mode == LockMode::always ? QStringLiteral("always") : QStringLiteral("idle");
}

namespace {

// Comparing QJsonValues compares type as well as content, so a number or a null matches neither
// text and needs no test of its own.
std::optional<SourceKind> asSourceKind(const QJsonValue& v) {
    if (v == QJsonValue(QStringLiteral("code"))) return SourceKind::code;
    if (v == QJsonValue(QStringLiteral("files"))) return SourceKind::files;
    return std::nullopt;
}

std::optional<LockMode> asLockMode(const QJsonValue& v) {
    if (v == QJsonValue(QStringLiteral("always"))) return LockMode::always;
    if (v == QJsonValue(QStringLiteral("idle"))) return LockMode::idle;
    return std::nullopt;
}

std::optional<PlaceKind> asPlaceKind(const QJsonValue& v) {
    if (!v.isString()) return std::nullopt;
    return placeKindFromRaw(v.toString());
}

} // namespace

// ---- Place ----

Place Place::make(PlaceKind kind) {
    // Everything but the id and the kind keeps its member default, so the place starts enabled,
    // not initialized and with the prefix "arkel". The id must be fresh because the Keychain entry
    // is named after it: a reused one would pick up another place's keys.
    Place place;
    place.id = newUuid();
    place.kind = kind;
    return place;
}

QString Place::repository() const {
    switch (kind) {
    case PlaceKind::r2:
    case PlaceKind::s3: {
        QString base = endpoint;
        // Only S3 has an address that can be derived from the region; an R2 place has to bring its
        // own, which isConfigured() demands.
        if (kind == PlaceKind::s3 && base.isEmpty()) base = s3Endpoint();
        // Takes off one trailing slash, since the next line adds its own before the bucket.
        if (base.endsWith(QLatin1Char('/'))) base.chop(1);
        QString repo = QStringLiteral("s3:") + base + QLatin1Char('/') + bucket;
        if (const QString folder = trimSlashes(prefix); !folder.isEmpty()) repo += QLatin1Char('/') + folder;
        return repo;
    }
    case PlaceKind::b2:
        // The second colon stays when the prefix is empty: the bucket "b" then gives "b2:b:".
        return QStringLiteral("b2:") + bucket + QLatin1Char(':') + trimSlashes(prefix);
    case PlaceKind::icloud:
    case PlaceKind::gdrive:
    case PlaceKind::folder:
        return path;
    case PlaceKind::dropbox:
    case PlaceKind::onedrive:
    case PlaceKind::yandex:
        // The remote's name is fixed, so rclone must be run with a configuration that defines a
        // remote called "arkel" for this very place.
        return QStringLiteral("rclone:arkel:") + trimSlashes(prefix);
    case PlaceKind::sftp:
        // The prefix is passed on untrimmed because a leading slash has a meaning over SFTP:
        // "/srv/x" is an absolute path, "srv/x" lies beneath the login folder.
        return QStringLiteral("rclone:arkel:") + prefix;
    case PlaceKind::github:
        return {};
    }
    return {};
}

QString Place::s3Endpoint() const {
    return QStringLiteral("https://s3.%1.amazonaws.com").arg(s3Region());
}

QString Place::s3Region() const {
    // A blank region would make a malformed host and an empty region option; it means the default.
    return region && !region->trimmed().isEmpty() ? region->trimmed() : QStringLiteral("us-east-1");
}

bool Place::isConfigured() const {
    const auto present = [](const std::optional<QString>& s) { return s && !s->isEmpty(); };
    switch (kind) {
    case PlaceKind::r2:
        // The plain fields are tested first, so the Keychain is read only when they are filled in.
        return !endpoint.isEmpty() && !bucket.isEmpty() && CloudKeys::load(id).has_value();
    case PlaceKind::b2:
    case PlaceKind::s3:
        // No endpoint is asked for: B2 does not use one in its repository string, and S3 can
        // derive its own.
        return !bucket.isEmpty() && CloudKeys::load(id).has_value();
    case PlaceKind::dropbox:
    case PlaceKind::onedrive:
    case PlaceKind::yandex: {
        const std::optional<CloudKeys> keys = CloudKeys::load(id);
        // A key record alone is not enough here: these kinds sign in with the token, which load()
        // treats as optional.
        return keys && keys->token.has_value();
    }
    case PlaceKind::sftp:
        // The port and the prefix may be missing; host, user and a stored key record may not.
        return present(host) && present(user) && CloudKeys::load(id).has_value();
    case PlaceKind::github:
        // The account is one for the whole application, not one per place, so all GitHub places
        // become configured together.
        return Keychain::getText(KeychainAccount::gitHubToken).has_value();
    case PlaceKind::icloud:
    case PlaceKind::gdrive:
    case PlaceKind::folder:
        return !path.isEmpty();
    }
    return false;
}

QJsonObject toJson(const Place& p) {
    QJsonObject o;
    o.insert(QStringLiteral("id"), upperUuid(p.id));
    o.insert(QStringLiteral("kind"), rawValue(p.kind));
    o.insert(QStringLiteral("enabled"), p.enabled);
    o.insert(QStringLiteral("endpoint"), p.endpoint);
    o.insert(QStringLiteral("bucket"), p.bucket);
    o.insert(QStringLiteral("prefix"), p.prefix);
    putIf(o, "region", p.region);
    o.insert(QStringLiteral("path"), p.path);
    putIf(o, "host", p.host);
    putIf(o, "port", p.port);
    putIf(o, "user", p.user);
    putIf(o, "driveId", p.driveId);
    putIf(o, "driveType", p.driveType);
    putIf(o, "lockDays", p.lockDays);
    putIf(o, "lastPrune", p.lastPrune);
    o.insert(QStringLiteral("initialized"), p.initialized);
    putIf(o, "lastBackup", p.lastBackup);
    putIf(o, "lastError", p.lastError);
    putIf(o, "usedBytes", p.usedBytes);
    return o;
}

std::optional<Place> placeFromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    Reader r(object);
    Place p;
    // The id and the kind are the only keys a place must have. The others fall back or stay none,
    // so a place saved with fewer fields still loads.
    p.id = r.required<QUuid>("id", asUuid);
    p.kind = r.required<PlaceKind>("kind", asPlaceKind);
    p.enabled = r.withDefault<bool>("enabled", asBool, true);
    p.endpoint = r.withDefault<QString>("endpoint", asString, {});
    p.bucket = r.withDefault<QString>("bucket", asString, {});
    // Repeats the default of Place::prefix, and the two have to agree. It applies only to an
    // absent or null key; an empty text in the file stays empty.
    p.prefix = r.withDefault<QString>("prefix", asString, QStringLiteral("arkel"));
    p.region = r.optional<QString>("region", asString);
    p.path = r.withDefault<QString>("path", asString, {});
    p.host = r.optional<QString>("host", asString);
    p.port = r.optional<QString>("port", asString);
    p.user = r.optional<QString>("user", asString);
    p.driveId = r.optional<QString>("driveId", asString);
    p.driveType = r.optional<QString>("driveType", asString);
    p.lockDays = r.optional<int>("lockDays", asInt);
    p.lastPrune = r.optional<QDateTime>("lastPrune", asDate);
    p.initialized = r.withDefault<bool>("initialized", asBool, false);
    p.lastBackup = r.optional<QDateTime>("lastBackup", asDate);
    p.lastError = r.optional<QString>("lastError", asString);
    p.usedBytes = r.optional<qint64>("usedBytes", asInt64);
    if (!r.ok()) return std::nullopt;
    return p;
}

// ---- Source ----

QJsonObject toJson(const Source& s) {
    return QJsonObject{{QStringLiteral("id"), upperUuid(s.id)},
                       {QStringLiteral("path"), s.path},
                       {QStringLiteral("kind"), rawValue(s.kind)},
                       {QStringLiteral("enabled"), s.enabled}};
}

std::optional<Source> sourceFromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    Reader r(object);
    Source s;
    // All four keys are required, unlike a place's, so the member defaults of Source never fill a
    // gap in the file.
    s.id = r.required<QUuid>("id", asUuid);
    s.path = r.required<QString>("path", asString);
    s.kind = r.required<SourceKind>("kind", asSourceKind);
    s.enabled = r.required<bool>("enabled", asBool);
    if (!r.ok()) return std::nullopt;
    return s;
}

// ---- CloudKeys ----

QString CloudKeys::account(const QUuid& placeId) {
    // The uppercase form of the id is part of the name; writing it differently would leave keys
    // already stored out of reach.
    return KeychainAccount::placeKeysPrefix + upperUuid(placeId) + KeychainAccount::placeKeysSuffix;
}

// None stands for a missing entry, broken JSON and a wrong type alike, so callers see all three as
// a place without keys. The two access key fields must be present as texts even where a token is
// what counts.
std::optional<CloudKeys> CloudKeys::load(const QUuid& placeId) {
    const std::optional<QString> text = Keychain::getText(account(placeId));
    if (!text) return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject object = doc.object();
    Reader r(object);
    CloudKeys keys;
    keys.accessKeyId = r.required<QString>("accessKeyId", asString);
    keys.secretAccessKey = r.required<QString>("secretAccessKey", asString);
    keys.token = r.optional<QString>("token", asString);
    if (!r.ok()) return std::nullopt;
    return keys;
}

bool CloudKeys::save(const QUuid& placeId) const {
    QJsonObject o{{QStringLiteral("accessKeyId"), accessKeyId},
                  {QStringLiteral("secretAccessKey"), secretAccessKey}};
    putIf(o, "token", token);
    // The read-back runs only after a successful write. If load() gives none, that compares
    // unequal to any record, so an entry that cannot be read again also counts as not saved.
    return Keychain::setData(Json::write(o, Json::Compact), account(placeId)) && load(placeId) == *this;
}

// ---- Settings ----

QJsonObject toJson(const Settings& s) {
    QJsonArray places;
    for (const Place& p : s.places)
        places.append(toJson(p));
    QJsonArray sources;
    for (const Source& src : s.sources)
        sources.append(toJson(src));
    // Every key that settingsFromJson() requires is written unconditionally. Store::read() depends
    // on this, since it uses the JSON of a default Settings to fill in what a file lacks; a new
    // required key must be added in both functions.
    QJsonObject o;
    o.insert(QStringLiteral("setupDone"), s.setupDone);
    o.insert(QStringLiteral("places"), places);
    o.insert(QStringLiteral("sources"), sources);
    o.insert(QStringLiteral("onlyOnPower"), s.onlyOnPower);
    o.insert(QStringLiteral("onlyOnWiFi"), s.onlyOnWiFi);
    o.insert(QStringLiteral("lockMode"), rawValue(s.lockMode));
    o.insert(QStringLiteral("lockMinutes"), s.lockMinutes);
    o.insert(QStringLiteral("telegramChatId"), s.telegramChatId);
    putIf(o, "pausedUntil", s.pausedUntil);
    putIf(o, "lastCodeRun", s.lastCodeRun);
    putIf(o, "lastFilesRun", s.lastFilesRun);
    putIf(o, "lastCheck", s.lastCheck);
    putIf(o, "lastCheckOK", s.lastCheckOK);
    putIf(o, "lastSecurityScan", s.lastSecurityScan);
    putIf(o, "knownPublicRepos", s.knownPublicRepos);
    o.insert(QStringLiteral("alerts"), QJsonArray::fromStringList(s.alerts));
    putIf(o, "twoFAReviewed", s.twoFAReviewed);
    putIf(o, "lastKeysRun", s.lastKeysRun);
    putIf(o, "keyFilesCount", s.keyFilesCount);
    o.insert(QStringLiteral("ransomWatch"), s.ransomWatch);
    putIf(o, "pendingRevokes", s.pendingRevokes);
    return o;
}

std::optional<Settings> settingsFromJson(const QJsonValue& value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    Reader r(object);
    Settings s;
    // The required keys are really demanded only of a direct caller's JSON; a settings file has
    // had its gaps filled by Store::read() before it gets here.
    s.setupDone = r.required<bool>("setupDone", asBool);
    s.places = r.required<QList<Place>>(
        "places", [](const QJsonValue& v) { return asListOf<Place>(v, placeFromJson); });
    s.sources = r.required<QList<Source>>(
        "sources", [](const QJsonValue& v) { return asListOf<Source>(v, sourceFromJson); });
    s.onlyOnPower = r.required<bool>("onlyOnPower", asBool);
    s.onlyOnWiFi = r.required<bool>("onlyOnWiFi", asBool);
    s.lockMode = r.required<LockMode>("lockMode", asLockMode);
    // A number out of the settings view's range reads as its nearest end.
    s.lockMinutes = std::clamp(r.required<int>("lockMinutes", asInt), 1, 60);
    s.telegramChatId = r.required<QString>("telegramChatId", asString);
    s.pausedUntil = r.optional<QDateTime>("pausedUntil", asDate);
    s.lastCodeRun = r.optional<QDateTime>("lastCodeRun", asDate);
    s.lastFilesRun = r.optional<QDateTime>("lastFilesRun", asDate);
    s.lastCheck = r.optional<QDateTime>("lastCheck", asDate);
    s.lastCheckOK = r.optional<bool>("lastCheckOK", asBool);
    s.lastSecurityScan = r.optional<QDateTime>("lastSecurityScan", asDate);
    s.knownPublicRepos = r.optional<QStringList>("knownPublicRepos", asStringList);
    s.alerts = r.required<QStringList>("alerts", asStringList);
    s.twoFAReviewed = r.optional<QDateTime>("twoFAReviewed", asDate);
    s.lastKeysRun = r.optional<QDateTime>("lastKeysRun", asDate);
    s.keyFilesCount = r.optional<int>("keyFilesCount", asInt);
    s.ransomWatch = r.required<bool>("ransomWatch", asBool);
    s.pendingRevokes = r.optional<QStringList>("pendingRevokes", asStringList);
    if (!r.ok()) return std::nullopt;
    return s;
}

const QStringList& defaultExcludes() {
    // An entry with a slash names a nested folder: "target/debug" and "target/release" leave
    // whatever else lies in "target" in the backup.
    static const QStringList list{
        QStringLiteral("node_modules"),   QStringLiteral(".next"),
        QStringLiteral(".build"),         QStringLiteral("build/intermediates"),
        QStringLiteral("DerivedData"),    QStringLiteral(".gradle"),
        QStringLiteral("Pods"),           QStringLiteral(".dart_tool"),
        QStringLiteral(".turbo"),         QStringLiteral(".cache"),
        QStringLiteral(".DS_Store"),      QStringLiteral("*.tmp"),
        QStringLiteral(".Trash"),         QStringLiteral(".expo"),
        QStringLiteral("venv"),           QStringLiteral(".venv"),
        QStringLiteral("__pycache__"),    QStringLiteral("target/debug"),
        QStringLiteral("target/release"),
    };
    return list;
}

// ---- relative dates ----

namespace {

struct Unit {
    qint64 seconds;
    const char* ruOne; // Russian short forms: one/few and many (no plural on most abbreviations)
    const char* ruMany;
    const char* enOne;
    const char* enMany;
};

// Russian plural class: 1, 21, 31… take the first form; 2-4, 22-24… the second; the rest the third.
// Abbreviated units only differ for years ("г." / "л."), so two forms suffice.
bool russianOneOrFew(qint64 n) {
    // The last digit decides, except for 11 to 14: 22 ends in 2 and passes, while 12 and 112 also
    // end in 2 but have a `mod100` of 12 and fail. Zero fails as well.
    const qint64 mod10 = n % 10;
    const qint64 mod100 = n % 100;
    return mod10 >= 1 && mod10 <= 4 && !(mod100 >= 11 && mod100 <= 14);
}

} // namespace

QString relativeDate(const std::optional<QDateTime>& date, const QDateTime& now, bool russian) {
    if (!date) return localized(QStringLiteral("ещё не было"), russian);
    const qint64 delta = date->secsTo(now);
    // Dates ahead of now (a clock set back, a stamp from another machine) also read as "just now".
    if (delta < 30) return localized(QStringLiteral("секунду назад"), russian);
    // Must run from the largest unit to the smallest, as the loop takes the first that fits; with
    // seconds first, everything would read as seconds. A month counts as 30 days and a year as
    // 365, so 360 days read as "12 mo.".
    static const Unit units[] = {
        {365 * 86400, "г.", "л.", "yr.", "yr."},
        {30 * 86400, "мес.", "мес.", "mo.", "mo."},
        {7 * 86400, "нед.", "нед.", "wk.", "wk."},
        {86400, "дн.", "дн.", "day", "days"},
        {3600, "ч", "ч", "hr.", "hr."},
        {60, "мин.", "мин.", "min.", "min."},
        {1, "сек.", "сек.", "sec.", "sec."},
    };
    for (const Unit& u : units) {
        if (delta < u.seconds) continue;
        // Whole units, cut off and not rounded: 47 hours are "1 day ago".
        const qint64 n = delta / u.seconds;
        const QString count = QString::number(n);
        if (russian) {
            const QString unit = QString::fromUtf8(russianOneOrFew(n) ? u.ruOne : u.ruMany);
            return QStringLiteral("%1 %2 назад").arg(count, unit);
        }
        const QString unit = QString::fromUtf8(n == 1 ? u.enOne : u.enMany);
        return QStringLiteral("%1 %2 ago").arg(count, unit);
    }
    // Not reached: `delta` is at least 30 here, so the one-second row always fits.
    return {};
}

QString relativeDate(const std::optional<QDateTime>& date) {
    return relativeDate(date, Clock::shared().now(), isRussian());
}

QString byteCount(qint64 bytes, bool russian) {
    if (bytes == 0) return russian ? QStringLiteral("Ноль КБ") : QStringLiteral("Zero KB");
    const QString sign = bytes < 0 ? QStringLiteral("-") : QString();
    // The magnitude of the smallest value still fits once converted to unsigned.
    const quint64 magnitude = bytes < 0 ? 0 - static_cast<quint64>(bytes) : static_cast<quint64>(bytes);
    // Below 1000 the count is exact and takes a word that bends with the number; from 1000 on, a
    // rounded figure takes an abbreviation that does not.
    if (magnitude < 1000) {
        const qint64 n = static_cast<qint64>(magnitude);
        if (!russian) return sign + QStringLiteral("%1 %2").arg(n).arg(n == 1 ? "byte" : "bytes");
        // "байта" after 2-4 (not 12-14), "байт" after everything else.
        const char* word = russianOneOrFew(n) && n % 10 != 1 ? "байта" : "байт";
        return sign + QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(word));
    }
    // Hides the date Unit above inside this function. `digits` is the most decimals a unit shows,
    // and also the precision at which the loop below judges whether to move up.
    struct Unit {
        const char* en;
        const char* ru;
        int digits;
    };
    static const Unit units[] = {{"KB", "КБ", 0}, {"MB", "МБ", 1}, {"GB", "ГБ", 2},
                                 {"TB", "ТБ", 2}, {"PB", "ПБ", 2}, {"EB", "ЭБ", 2}};
    // Already in kilobytes, which is why the unit index starts at 0 for "KB".
    double value = static_cast<double>(magnitude) / 1000.0;
    // For example, 999999 bytes are 999.999 KB, which rounds to 1000 with no decimals, so the loop
    // moves on to 0.999999 MB and the result is "1 MB" instead of "1000 KB".
    int index = 0;
    // Move up a unit when the rounded figure would read 1000 or more.
    while (index + 1 < int(std::size(units)) &&
           std::round(value * std::pow(10, units[index].digits)) / std::pow(10, units[index].digits) >=
               1000.0) {
        value /= 1000.0;
        ++index;
    }
    QString figure = QString::number(value, 'f', units[index].digits);
    // Zeros are dropped only behind a decimal point; without this test "120" KB would shrink to
    // "12".
    if (figure.contains(u'.')) {
        while (figure.endsWith(u'0'))
            figure.chop(1);
        if (figure.endsWith(u'.')) figure.chop(1);
    }
    // Has to come after the trimming, which looks for a point and would miss a comma.
    if (russian) figure.replace(u'.', u',');
    return sign + figure + u' ' + QString::fromUtf8(russian ? units[index].ru : units[index].en);
}

QString byteCount(qint64 bytes) {
    return byteCount(bytes, isRussian());
}

// ---- Store ----

namespace Store {

QString dir() {
    // A variable that is set but empty counts as unset. A relative path is resolved against the
    // working directory at every call, so the process must not change that directory while it uses
    // one.
    const QString fromEnv = qEnvironmentVariable("ARKEL_DATA_DIR");
    const QString folder = fromEnv.isEmpty() ? Paths::applicationSupport() + QStringLiteral("/Arkel")
                                             : QDir::cleanPath(QDir::current().absoluteFilePath(fromEnv));
    (void)Paths::makeDir(folder, 0700);
    return folder;
}

QString settingsPath() {
    return dir() + QStringLiteral("/settings.json");
}

std::optional<QString> copyAside(const QByteArray& data, const QString& prefix) {
    // Failures are not reported here: the copy is a courtesy for the person, never needed to go on.
    Result<QString> written =
        writeNewFile(dir(), prefix + secondsStamp(), QStringLiteral(".json"), data, 0600);
    if (!written) return std::nullopt;
    return std::move(written).value();
}

Loaded read() {
    // Only a regular file is read: a FIFO or a device in its place would block or never end.
    const QString path = settingsPath();
    const FileContents file = readRegularFile(path, kFileLimit);
    // `partial`: what came before a failure to read, and nothing at all is no copy. A file too large to
    // hold gets a second name instead, which keeps it whole when the next save replaces the first.
    const auto damaged = [&](const QString& why, const QString& prefix, bool partial) {
        std::optional<QString> copy;
        if (file.status == FileContents::Status::TooLarge) {
            Result<QString> linked =
                linkNewName(path, dir(), prefix + secondsStamp(), QStringLiteral(".json"));
            if (linked) copy = std::move(linked).value();
        } else if (!partial || !file.data.isEmpty()) {
            copy = copyAside(file.data, prefix);
        }
        // The damaged file stays where it is until the next save, so each further read() of it
        // tries to keep another copy.
        reportDamaged(path, why, copy);
        return Loaded{Settings(), Damage{path, why, copy}};
    };
    switch (file.status) {
    case FileContents::Status::Missing:
        // A first start: default settings, and no damage to report.
        return {};
    case FileContents::Status::NotRegular:
    case FileContents::Status::Unreadable:
    case FileContents::Status::TooLarge:
        // With `partial` set, an empty read leaves no copy. A file that was read in full but does
        // not parse passes false below, so even an empty one is kept.
        return damaged(file.error, QStringLiteral("settings-unreadable-"), true);
    case FileContents::Status::Read:
        break;
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.data, &error);
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        // Keys missing from the file take their defaults; keys the record does not know are dropped.
        QJsonObject merged = toJson(Settings());
        const QJsonObject stored = doc.object();
        // Only the top level is merged: a stored "places" array replaces the default whole, and
        // placeFromJson() deals with gaps inside it. A stored null also replaces the default, so
        // null for a required key such as "alerts" makes the file count as damaged.
        for (auto it = stored.begin(); it != stored.end(); ++it)
            merged.insert(it.key(), it.value());
        if (std::optional<Settings> settings = settingsFromJson(merged)) return {*settings, std::nullopt};
    }
    // The parser's own message is used when the text is not JSON; the fixed one covers valid JSON
    // that is no object or holds a value of the wrong type.
    return damaged(error.error != QJsonParseError::NoError ? error.errorString()
                                                           : QStringLiteral("not the settings"),
                   QStringLiteral("settings-broken-"), false);
}

Settings load() {
    // Drops the damage, so a caller cannot tell defaults given for a broken file from those for a
    // missing one; read() tells them apart.
    return read().settings;
}

void save(const Settings& settings) {
    (void)writeFileAtomically(settingsPath(), Json::write(toJson(settings), Json::Pretty), 0600);
}

} // namespace Store
