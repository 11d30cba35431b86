#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// The fleet's alert rules: node, cash-desk and journal records in, sorted alert events and node cards
// out, with the routes that send each urgency level on. Pure functions over JSON objects; times are
// milliseconds since 1970. The node app's port and token reader live beside the devices.
namespace LMMacs {

inline constexpr double onlineMs = 90000;
inline constexpr int silentMin = 15;
inline constexpr double dayMs = 86400000;
inline constexpr int maxEvents = 60;

using Record = QJsonObject;

struct Inputs {
    // The first node is the Mac that runs the rules.
    QVector<Record> nodes;
    QVector<Record> kassa;
    // Oldest first.
    QVector<Record> journal;
    double diskMinGB = 15;
    bool upsOnBattery = false;
    QString hostName;
    // The shared clock's time when the inputs are made.
    double now;

    Inputs();
};

// Each event has exactly: id, level ("now", "mark", "quiet"), kind, t, mac, n, limit, text. Sorted by
// level, then latest first; at most `maxEvents`.
QVector<QJsonObject> events(const Inputs& inputs);
// One card per node with a text id, in node order.
QVector<QJsonObject> cards(const QVector<Record>& nodes, double now);
// "laptop" for a name with "book", else "desktop" for one with "mac", else "pc"; any letter case.
QString kind(const QString& name);
// Whether the first line of pmset's battery status names 'UPS Power'.
bool upsOnBattery(const QString& pmset);

// Loose reading of record values: a number as it is, a text as a decimal number, anything else 0.
double num(const QJsonValue& value);
// The text form of an id: a text as it is, whole numbers in decimal, other numbers as `realText`,
// flags "true"/"false", lists and objects as compact JSON; none for a missing id or null.
std::optional<QString> idText(const QJsonValue& value);
// The shortest text that reads back as the same number, ".0" when it is whole.
QString realText(double value);

// ---- routes ----

struct Route {
    bool push = false;
    bool telegram = false;
    bool operator==(const Route&) const = default;
};

struct Routes {
    Route now{true, true};
    Route mark{false, false};
    Route quiet{false, false};
    bool operator==(const Routes&) const = default;
    // {"now": {"push": …, "telegram": …}, "mark": …, "quiet": …}
    QJsonObject json() const;
};

inline constexpr bool pushInApp = false;
// What these rules leave unwatched.
QStringList notWatched();

// LMHub::root() + "/alerts.json".
QString routesFile();
// The routes in `path`, or the defaults when it is missing or malformed.
Routes loadRoutes(const QString& path);
// Checks `document` strictly (exactly the three levels, each exactly push and telegram as JSON
// booleans), stores its compact re-encoding at `path` (0600, folders 0700) and gives the routes; none
// when it is refused or cannot be stored.
std::optional<Routes> acceptRoutes(const QByteArray& document, const QString& path);
// Which sending channels this home is set up for: apns, firebase, pushInApp, telegram.
QJsonObject channels(const QString& home);

} // namespace LMMacs
