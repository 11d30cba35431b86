/*
 * Turns logins into JSON and back, and creates new ones. Reading is strict: each field passes
 * through a typed reader, and the first problem ends the load with a message saying where it lies.
 * A list is accepted whole or not at all, so a caller never gets a partly read one. The keys
 * written by toJson must stay the same as those read by loginFromJson.
 */
#include "Passwords.h"

#include "Clock.h"
#include "IsoDate.h"
#include "Json.h"
#include "Uuid.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Dates the file's form can write back: a later save must never leave a file a load refuses.
bool writable(const QDateTime& date) {
    // The year is taken in UTC, which can differ from the written one: 9999-12-31T23:30 at offset
    // -01:00 falls in year 10000 and is refused.
    const int year = date.toUTC().date().year();
    return year >= 1 && year <= 9999;
}

std::optional<QString> text(const QJsonValue& v) {
    if (!v.isString()) return std::nullopt;
    QString s = v.toString();
    // An unpaired surrogate has no UTF-8 form: it could not be written back as it was read.
    if (!QStringView(s).isValidUtf16()) return std::nullopt;
    return s;
}

std::optional<QDateTime> date(const QJsonValue& v) {
    if (!v.isString()) return std::nullopt;
    std::optional<QDateTime> d = parseIsoDate(v.toString());
    if (!d || !writable(*d)) return std::nullopt;
    return d;
}

// Reads one field through `read`. An absent key yields an undefined value, which the readers here
// refuse like a wrong type, so both cases end with the key's name in `missing`; `out` is left
// untouched then.
template <typename T>
bool take(const QJsonObject& o, const char* key, std::optional<T> (*read)(const QJsonValue&), T& out,
          QString& missing) {
    std::optional<T> value = read(o.value(QLatin1String(key)));
    if (!value) {
        missing = QLatin1String(key);
        return false;
    }
    out = std::move(*value);
    return true;
}

} // namespace

Login Login::make() {
    Login login;
    login.id = newUuid();
    login.created = wholeSecond(Clock::shared().now());
    // Copied rather than read from the clock again, so both dates of a new login are equal.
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
    // Left out when the login was never used; loginFromJson reads the absent key back as no date.
    if (login.lastUsed) o.insert(QStringLiteral("lastUsed"), isoDate(*login.lastUsed));
    o.insert(QStringLiteral("uses"), login.uses);
    return o;
}

Result<Login> loginFromJson(const QJsonValue& value) {
    if (!value.isObject()) return Result<Login>::failure(QStringLiteral("not an object"));
    const QJsonObject o = value.toObject();
    Login login;
    QString id;
    QString missing;
    // The && chain stops at the first failing field, so `missing` names that one: with both
    // "title" and "notes" absent, the message speaks of "title".
    const bool ok = take(o, "id", text, id, missing) && take(o, "title", text, login.title, missing) &&
                    take(o, "domain", text, login.domain, missing) &&
                    take(o, "username", text, login.username, missing) &&
                    take(o, "password", text, login.password, missing) &&
                    take(o, "notes", text, login.notes, missing) &&
                    take(o, "created", date, login.created, missing) &&
                    take(o, "updated", date, login.updated, missing) &&
                    take(o, "uses", Json::integer, login.uses, missing);
    if (!ok) return Result<Login>::failure(QStringLiteral("\"%1\" missing or of another type").arg(missing));
    const std::optional<QUuid> uuid = parseUuid(id);
    if (!uuid) return Result<Login>::failure(QStringLiteral("\"id\" is not a UUID"));
    login.id = *uuid;
    const QJsonValue lastUsed = o.value(QLatin1String("lastUsed"));
    // Absent and null both mean never used. Another value must be a valid date, so a damaged one
    // fails the load instead of quietly turning into never used.
    if (!lastUsed.isUndefined() && !lastUsed.isNull()) {
        login.lastUsed = date(lastUsed);
        if (!login.lastUsed) return Result<Login>::failure(QStringLiteral("\"lastUsed\" is not a date"));
    }
    return login;
}

QByteArray loginsToJson(const QList<Login>& logins) {
    QJsonArray array;
    for (const Login& login : logins)
        array.append(toJson(login));
    return Json::write(array, Json::Compact);
}

Result<QList<Login>> loginsFromJson(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    // The top level must be an array; "[]" is valid and gives an empty list.
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return Result<QList<Login>>::failure(QStringLiteral("not a JSON array"));
    const QJsonArray array = document.array();
    QList<Login> logins;
    logins.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i) {
        Result<Login> login = loginFromJson(array.at(i));
        // One bad entry refuses the whole list. Positions count from zero, so a third entry
        // without a title reports "login 2" followed by the field's message.
        if (!login)
            return Result<QList<Login>>::failure(QStringLiteral("login %1: %2").arg(i).arg(login.error()));
        logins.append(std::move(login).value());
    }
    return logins;
}
