/*
 * Turns the menu bar's settings and the icon records into JSON and back. The two are read by
 * different rules: settings are lenient, so a field of the wrong shape becomes empty or unset
 * while the others are kept, whereas a record with a missing or mistyped required field is refused
 * whole. Writing leaves out optional fields that are unset, so they are unset again when read
 * back.
 */
#include "kit/menubar/MenuBarIcon.h"
#include "platform/Json.h"

#include <QJsonArray>

#include <csignal>
#include <limits>

namespace {

QJsonArray array(const QStringList& list) {
    return QJsonArray::fromStringList(list);
}

} // namespace

// `pinned`, `sensors` and `stripMax` stay unset when absent instead of turning into an empty list
// or zero. For `pinned` the difference matters: unset makes `isHidden` and `setShown` use the
// default list, while an empty list means that nothing is pinned.
LMMenuBarSettings LMMenuBarSettings::fromJson(const QJsonValue& json) {
    LMMenuBarSettings s;
    if (!json.isObject()) return s;
    const QJsonObject o = json.toObject();
    s.hidden = Json::texts(o.value(QLatin1String("hidden"))).value_or(QStringList());
    s.pinned = Json::texts(o.value(QLatin1String("pinned")));
    s.order = Json::texts(o.value(QLatin1String("order"))).value_or(QStringList());
    const QJsonValue hotkeys = o.value(QLatin1String("hotkeys"));
    // Hotkeys are taken all or not at all. With `{"a": "x", "b": 5}` the number ends the loop, and
    // the entry already stored for `a` is cleared again.
    if (hotkeys.isObject()) {
        const QJsonObject map = hotkeys.toObject();
        bool allTexts = true;
        for (auto it = map.begin(); it != map.end() && allTexts; ++it) {
            allTexts = it.value().isString();
            if (allTexts) s.hotkeys.insert(it.key(), it.value().toString());
        }
        if (!allTexts) s.hotkeys.clear();
    }
    s.stripOff = Json::texts(o.value(QLatin1String("stripOff"))).value_or(QStringList());
    s.sensors = Json::texts(o.value(QLatin1String("sensors")));
    s.stripMax = Json::integer(o.value(QLatin1String("stripMax")));
    return s;
}

QJsonObject LMMenuBarSettings::toJson() const {
    QJsonObject o{{QStringLiteral("hidden"), array(hidden)},
                  {QStringLiteral("order"), array(order)},
                  {QStringLiteral("stripOff"), array(stripOff)}};
    QJsonObject keys;
    for (auto it = hotkeys.begin(); it != hotkeys.end(); ++it)
        keys.insert(it.key(), it.value());
    o.insert(QStringLiteral("hotkeys"), keys);
    if (pinned) o.insert(QStringLiteral("pinned"), array(*pinned));
    if (sensors) o.insert(QStringLiteral("sensors"), array(*sensors));
    if (stripMax) o.insert(QStringLiteral("stripMax"), *stripMax);
    return o;
}

// Signal 0 delivers nothing; the call only tells whether the process exists and may be signalled.
// The test for a positive pid has to come first, because `kill` takes 0 and negative numbers as
// process groups.
bool LMMenuBarIconRecord::alive() const {
    return pid > 0 && ::kill(pid, 0) == 0;
}

std::optional<LMMenuBarIconRecord> LMMenuBarIconRecord::fromJson(const QJsonValue& json) {
    if (!json.isObject()) return std::nullopt;
    const QJsonObject o = json.toObject();
    LMMenuBarIconRecord r;
    if (!Json::readTexts(o, {{"bundle", &r.bundle},
                             {"name", &r.name},
                             {"nameEn", &r.nameEn},
                             {"symbol", &r.symbol},
                             {"dot", &r.dot},
                             {"text", &r.text},
                             {"app", &r.app}}))
        return std::nullopt;
    const std::optional<qint64> pid = Json::integer(o.value(QLatin1String("pid")));
    // Checked before the cast, so that 2147483648 refuses the record instead of wrapping to a
    // negative pid.
    if (!pid || *pid < std::numeric_limits<qint32>::min() || *pid > std::numeric_limits<qint32>::max())
        return std::nullopt;
    r.pid = static_cast<qint32>(*pid);
    const QJsonValue updated = o.value(QLatin1String("updated"));
    const QJsonValue canHide = o.value(QLatin1String("canHide"));
    // Both must have exactly these types: a number written as text or a 0 in place of false
    // refuses the record.
    if (!updated.isDouble() || !canHide.isBool()) return std::nullopt;
    r.updated = updated.toDouble();
    r.canHide = canHide.toBool();
    const std::pair<std::optional<QString>*, const char*> optionals[] = {{&r.why, "why"},
                                                                         {&r.group, "group"}};
    for (const auto& [field, key] : optionals) {
        const QJsonValue v = o.value(QLatin1String(key));
        // A missing key and an explicit null both leave the field unset; anything else that is not
        // text refuses the record.
        if (v.isUndefined() || v.isNull()) continue;
        if (!v.isString()) return std::nullopt;
        *field = v.toString();
    }
    return r;
}

QJsonObject LMMenuBarIconRecord::toJson() const {
    QJsonObject o{{QStringLiteral("bundle"), bundle},   {QStringLiteral("name"), name},
                  {QStringLiteral("nameEn"), nameEn},   {QStringLiteral("symbol"), symbol},
                  {QStringLiteral("dot"), dot},         {QStringLiteral("text"), text},
                  {QStringLiteral("pid"), pid},         {QStringLiteral("app"), app},
                  {QStringLiteral("updated"), updated}, {QStringLiteral("canHide"), canHide}};
    // Left out rather than written as null or empty text, which keeps an unset reason apart from
    // an empty one.
    if (why) o.insert(QStringLiteral("why"), *why);
    if (group) o.insert(QStringLiteral("group"), *group);
    return o;
}
