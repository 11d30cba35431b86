/*
 * Converts a module description to JSON and back. Writing fills in every required key and adds the
 * optional ones only when they are set. Reading is strict: the small typed readers each give a
 * value or none, and one none among the required keys rejects the whole module, so a caller never
 * gets a half-filled one. Both directions take the start kind's name from one table, which keeps
 * what is written readable.
 */
#include "kit/hub/Velta.h"

#include "platform/Json.h"

#include <QJsonArray>

#include <array>
#include <limits>

namespace {

constexpr std::array<std::pair<LMModule::Start, const char*>, 6> kStarts{{
    {LMModule::Start::core, "core"},
    {LMModule::Start::service, "service"},
    {LMModule::Start::login, "login"},
    {LMModule::Start::demand, "demand"},
    {LMModule::Start::part, "part"},
    {LMModule::Start::timer, "timer"},
}};

// A missing key comes back as an undefined value, so it gives none just like a null or a number.
// An empty string is a text and is accepted.
std::optional<QString> text(const QJsonObject& json, const char* key) {
    const QJsonValue v = json.value(QLatin1String(key));
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

std::optional<QStringList> texts(const QJsonObject& json, const char* key) {
    const QJsonValue v = json.value(QLatin1String(key));
    if (!v.isArray()) return std::nullopt;
    QStringList out;
    for (const QJsonValue& item : v.toArray()) {
        // One wrong item rejects the list instead of being dropped: ["a", 1] gives none, while []
        // gives an empty list.
        if (!item.isString()) return std::nullopt;
        out << item.toString();
    }
    return out;
}

std::optional<bool> flag(const QJsonObject& json, const char* key) {
    const QJsonValue v = json.value(QLatin1String(key));
    if (!v.isBool()) return std::nullopt;
    return v.toBool();
}

} // namespace

QString lmStartName(LMModule::Start start) {
    for (const auto& [value, name] : kStarts)
        if (value == start) return QString::fromLatin1(name);
    // Reached only for a value without a row in the table. The empty name matches no row either,
    // so a module written with it would not read back.
    return {};
}

std::optional<LMModule::Start> lmStartNamed(const QString& name) {
    for (const auto& [value, text] : kStarts)
        if (name == QLatin1String(text)) return value;
    return std::nullopt;
}

QJsonObject LMModule::toJson() const {
    QJsonObject json{
        {QStringLiteral("id"), id},
        {QStringLiteral("ru"), ru},
        {QStringLiteral("en"), en},
        {QStringLiteral("about"), about},
        {QStringLiteral("symbol"), symbol},
        {QStringLiteral("project"), project},
        {QStringLiteral("app"), app},
        {QStringLiteral("exe"), exe},
        {QStringLiteral("bundle"), bundle},
        {QStringLiteral("start"), lmStartName(start)},
        {QStringLiteral("agents"), QJsonArray::fromStringList(agents)},
        {QStringLiteral("roles"), QJsonArray::fromStringList(roles)},
        {QStringLiteral("fold"), fold},
        {QStringLiteral("live"), live},
    };
    if (port) json.insert(QStringLiteral("port"), *port);
    if (parent) json.insert(QStringLiteral("parent"), *parent);
    return json;
}

std::optional<LMModule> LMModule::fromJson(const QJsonObject& json) {
    const auto id = text(json, "id");
    const auto ru = text(json, "ru");
    const auto en = text(json, "en");
    const auto about = text(json, "about");
    const auto symbol = text(json, "symbol");
    const auto project = text(json, "project");
    const auto app = text(json, "app");
    const auto exe = text(json, "exe");
    const auto bundle = text(json, "bundle");
    const auto startName = text(json, "start");
    // An absent name and an unknown one both end as none, and the test below rejects either.
    const auto start = startName ? lmStartNamed(*startName) : std::nullopt;
    const auto agents = texts(json, "agents");
    const auto roles = texts(json, "roles");
    const auto fold = flag(json, "fold");
    const auto live = flag(json, "live");
    if (!id || !ru || !en || !about || !symbol || !project || !app || !exe || !bundle || !start || !agents ||
        !roles || !fold || !live)
        return std::nullopt;

    // Values are matched by position, and many neighbours are strings, so a swapped pair would
    // still compile. The test above makes every dereference here valid.
    LMModule m{*id,     *ru,    *en,     *about,       *symbol,      *project, *app,  *exe,
               *bundle, *start, *agents, std::nullopt, std::nullopt, *roles,   *fold, *live};
    // An optional key that is present must still hold its own type: a port a whole number in range.
    // A null stands for an absent value, as for any optional key.
    if (const QJsonValue port = json.value(QStringLiteral("port")); !port.isUndefined() && !port.isNull()) {
        const std::optional<qint64> n = Json::integer(port);
        // Checked before the cast narrows the number: 2147483648, one above the largest 32-bit
        // int, is refused instead of wrapping to a negative port.
        if (!n || *n < std::numeric_limits<int>::min() || *n > std::numeric_limits<int>::max())
            return std::nullopt;
        m.port = static_cast<int>(*n);
    }
    if (const QJsonValue parent = json.value(QStringLiteral("parent"));
        !parent.isUndefined() && !parent.isNull()) {
        if (!parent.isString()) return std::nullopt;
        m.parent = parent.toString();
    }
    return m;
}
