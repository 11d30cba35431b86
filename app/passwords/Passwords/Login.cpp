/*
 * Turns logins into JSON and back. Writing builds one object per login; reading pulls members
 * straight from a `JsonStream` through `readLogin`, which serves both the single login and the
 * list. Reading is strict: encoding, types, dates and required keys are checked, and one fault
 * fails the whole input with a message that names the key. `Login::make` supplies a fresh login
 * with its id and dates already set.
 */
#include "app/passwords/Passwords.h"

#include "platform/Clock.h"
#include "platform/IsoDate.h"
#include "platform/Json.h"
#include "platform/JsonStream.h"
#include "platform/Utf8.h"
#include "platform/Uuid.h"

#include <QJsonArray>

#include <string>

namespace {

// The sealed list is read where it lies, one pass and no document in between: opening the vault
// costs little more than its decryption.

// Dates the file's form can write back: a later save must never leave a file that a load refuses.
bool writable(const QDateTime& date) {
    // 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
    constexpr qint64 first = -62'135'596'800'000;
    // The bound reaches the last millisecond of that second, so a date with a fraction in it still
    // passes.
    constexpr qint64 last = 253'402'300'799'999;
    const qint64 ms = date.toMSecsSinceEpoch();
    return ms >= first && ms <= last;
}

std::optional<QDateTime> readDate(JsonStream& json) {
    const std::optional<QStringView> text = json.string();
    if (!text) return std::nullopt;
    std::optional<QDateTime> date = parseIsoDate(*text);
    // A well-formed date outside the writable range is refused just like text that is no date.
    if (!date || !writable(*date)) return std::nullopt;
    return date;
}

// An unpaired surrogate has no UTF-8 form: it could not be written back as it was read.
bool readText(JsonStream& json, QString& out) {
    const std::optional<QStringView> text = json.string();
    if (!text || !text->isValidUtf16()) return false;
    out = text->toString();
    return true;
}

// One bit for each key that must be present. `lastUsed` has none, since a login may never have
// been used.
enum Field : unsigned {
    kId = 1 << 0,
    kTitle = 1 << 1,
    kDomain = 1 << 2,
    kUsername = 1 << 3,
    kPassword = 1 << 4,
    kNotes = 1 << 5,
    kCreated = 1 << 6,
    kUpdated = 1 << 7,
    kUses = 1 << 8,
    kRequired = (1 << 9) - 1,
};

// Drives the check for missing keys: a key left out here would not be demanded. The order decides
// which one is reported, so with both "id" and "uses" absent the message names "id".
const std::pair<Field, const char*> kNames[] = {
    {kId, "id"},
    {kTitle, "title"},
    {kDomain, "domain"},
    {kUsername, "username"},
    {kPassword, "password"},
    {kNotes, "notes"},
    {kCreated, "created"},
    {kUpdated, "updated"},
    {kUses, "uses"},
};

// Keys are told apart by their length first: most comparisons end there.
template <qsizetype N> bool is(QStringView key, const char16_t (&name)[N]) {
    // N counts the closing zero of the literal: u"id" has N = 3, so two characters are compared.
    return key.size() == N - 1 && std::char_traits<char16_t>::compare(key.utf16(), name, N - 1) == 0;
}

// One login object; on failure `error` names the key (never a value).
bool readLogin(JsonStream& json, Login& login, QString& error) {
    unsigned seen = 0;
    QString failed;
    // Notes the key as seen only if its value was good, and passes the outcome on so that a branch
    // can record and return in one step.
    const auto field = [&](Field f, bool ok) {
        if (ok) seen |= f;
        return ok;
    };
    const auto member = [&](QStringView key) {
        if (is(key, u"id")) {
            // A string that is not a UUID fails in the same way as a value that is not a string.
            const std::optional<QStringView> text = json.string();
            const std::optional<QUuid> id = text ? parseUuid(*text) : std::nullopt;
            if (id) login.id = *id;
            return field(kId, id.has_value());
        }
        if (is(key, u"title")) return field(kTitle, readText(json, login.title));
        if (is(key, u"domain")) return field(kDomain, readText(json, login.domain));
        if (is(key, u"username")) return field(kUsername, readText(json, login.username));
        if (is(key, u"password")) return field(kPassword, readText(json, login.password));
        if (is(key, u"notes")) return field(kNotes, readText(json, login.notes));
        if (is(key, u"created") || is(key, u"updated")) {
            const bool created = is(key, u"created");
            std::optional<QDateTime> date = readDate(json);
            if (date) (created ? login.created : login.updated) = *date;
            return field(created ? kCreated : kUpdated, date.has_value());
        }
        if (is(key, u"lastUsed")) {
            // Null and an absent key both mean never used; any other value has to be a good date.
            // The reset matters if the key comes twice, a date first and then null: the later
            // value wins.
            if (json.null()) {
                login.lastUsed.reset();
                return true;
            }
            login.lastUsed = readDate(json);
            return login.lastUsed.has_value();
        }
        if (is(key, u"uses")) {
            const std::optional<qint64> uses = json.integer();
            if (uses) login.uses = *uses;
            return field(kUses, uses.has_value());
        }
        // Passed over; the keys inside may take this key's place in the reader, so it is named first.
        failed = key.toString();
        if (!json.skip()) return false;
        // Cleared once the value was passed over, or a later fault would be blamed on this unknown
        // key.
        failed.clear();
        return true;
    };
    const bool ok = json.object([&](QStringView key) {
        const bool read = member(key);
        // The value of a key of ours is a single value: the key still lies in the reader.
        if (!read && failed.isEmpty()) failed = key.toString();
        return read;
    });
    // No name was noted if the object itself broke off, outside the value of any key; the general
    // message covers that.
    if (!ok) {
        error = failed.isEmpty() ? QStringLiteral("not a complete object")
                                 : QStringLiteral("\"%1\" of another type").arg(failed);
        return false;
    }
    // Reached only after the object was read to its end, so a bit still unset means the key never
    // came.
    for (const auto& [f, name] : kNames) {
        if (!(seen & f)) {
            error = QStringLiteral("\"%1\" missing").arg(QLatin1String(name));
            return false;
        }
    }
    return true;
}

} // namespace

Login Login::make() {
    Login login;
    login.id = newUuid();
    // Dates are kept in whole seconds, as `PasswordVault` stores them, so a login in memory equals
    // the one a load gives back.
    login.created = wholeSecond(Clock::shared().now());
    // Copied, not read from the clock again: a second reading could fall into the next second.
    login.updated = login.created;
    return login;
}

QJsonObject toJson(const Login& login) {
    QJsonObject o;
    o.insert(QStringLiteral("id"), upperUuid(login.id));
    o.insert(QStringLiteral("title"), login.title);
    o.insert(QStringLiteral("domain"), login.domain);
    o.insert(QStringLiteral("username"), login.username);
    o.insert(QStringLiteral("password"), login.password);
    o.insert(QStringLiteral("notes"), login.notes);
    o.insert(QStringLiteral("created"), isoDate(login.created));
    o.insert(QStringLiteral("updated"), isoDate(login.updated));
    // Left out for a login never used; `readLogin` takes the absence as just that.
    if (login.lastUsed) o.insert(QStringLiteral("lastUsed"), isoDate(*login.lastUsed));
    o.insert(QStringLiteral("uses"), login.uses);
    return o;
}

Result<Login> loginFromJson(const QByteArray& json) {
    const std::optional<QString> text = strictUtf8(json);
    if (!text) return Result<Login>::failure(QStringLiteral("not UTF-8"));
    JsonStream stream(*text);
    Login login;
    QString error;
    if (!readLogin(stream, login, error)) return Result<Login>::failure(error);
    // One object must be the whole input: a second value behind it is a failure, not something to
    // ignore.
    if (!stream.atEnd()) return Result<Login>::failure(QStringLiteral("more after the object"));
    return login;
}

QByteArray loginsToJson(const QList<Login>& logins) {
    QJsonArray array;
    for (const Login& login : logins)
        array.append(toJson(login));
    return Json::write(array, Json::Format{false, false});
}

Result<QList<Login>> loginsFromJson(const QByteArray& json) {
    const std::optional<QString> text = strictUtf8(json);
    if (!text) return Result<QList<Login>>::failure(QStringLiteral("not UTF-8"));
    JsonStream stream(*text);
    QList<Login> logins;
    QString error;
    const bool ok = stream.array([&] {
        Login login;
        if (!readLogin(stream, login, error)) {
            // The number is that of the logins already read, so it counts from zero: a fault in
            // the third login reads "login 2: …".
            error = QStringLiteral("login %1: %2").arg(logins.size()).arg(error);
            return false;
        }
        // Appended only once complete, which also keeps the count used in the message right.
        logins.append(std::move(login));
        return true;
    });
    // With no message from a login, the fault lies in the array itself or in text after it. Logins
    // read up to then are dropped, so a caller never gets part of a list.
    if (!ok || !stream.atEnd())
        return Result<QList<Login>>::failure(error.isEmpty() ? QStringLiteral("not a JSON array of logins")
                                                             : error);
    return logins;
}
