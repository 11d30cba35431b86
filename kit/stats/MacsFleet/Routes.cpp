/*
 * Turns alert routes between JSON and the Routes struct, and looks up which sending channels a
 * home folder has files for. One parser serves two callers: loadRoutes runs it leniently on the
 * stored file and falls back to the defaults, while acceptRoutes runs it strictly on an incoming
 * document and then stores its own encoding. Nothing is cached, so each loadRoutes call reads the
 * file again.
 */
#include "kit/stats/MacsFleet.h"

#include "kit/hub/VeltaHub.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>

#include <algorithm>

namespace LMMacs {

namespace {

// Same order as the pointer array in routes(), which pairs the two by index; reordering one alone
// would swap the routes of two levels.
const char* const kLevels[] = {"now", "mark", "quiet"};

QSet<QString> keysOf(const QJsonObject& object) {
    const QStringList keys = object.keys();
    return QSet<QString>(keys.begin(), keys.end());
}

// A missing key arrives here as Undefined, which is not an object, so an absent level is refused
// even when `exact` is false.
std::optional<Route> route(const QJsonValue& value, bool exact) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    if (exact && keysOf(o) != QSet<QString>{QStringLiteral("push"), QStringLiteral("telegram")})
        return std::nullopt;
    const QJsonValue push = o.value(QLatin1String("push")), telegram = o.value(QLatin1String("telegram"));
    // Tested before toBool(), which would quietly read 1 or "true" as false.
    if (!push.isBool() || !telegram.isBool()) return std::nullopt;
    return Route{push.toBool(), telegram.toBool()};
}

// All three levels and both flags of each as JSON booleans; `exact` refuses any other key too.
std::optional<Routes> routes(const QByteArray& bytes, bool exact) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject o = document.object();
    if (exact &&
        keysOf(o) != QSet<QString>{QStringLiteral("now"), QStringLiteral("mark"), QStringLiteral("quiet")})
        return std::nullopt;
    Routes out;
    Route* levels[] = {&out.now, &out.mark, &out.quiet};
    for (int i = 0; i < 3; ++i) {
        const std::optional<Route> r = route(o.value(QLatin1String(kLevels[i])), exact);
        if (!r) return std::nullopt;
        *levels[i] = *r;
    }
    return out;
}

QJsonObject routeJson(const Route& r) {
    return {{QStringLiteral("push"), r.push}, {QStringLiteral("telegram"), r.telegram}};
}

} // namespace

QJsonObject Routes::json() const {
    return {{QStringLiteral("now"), routeJson(now)},
            {QStringLiteral("mark"), routeJson(mark)},
            {QStringLiteral("quiet"), routeJson(quiet)}};
}

QStringList notWatched() {
    return {QStringLiteral("filevault"), QStringLiteral("store")};
}

QString routesFile() {
    return LMHub::root() + QStringLiteral("/alerts.json");
}

Routes loadRoutes(const QString& path) {
    // A few hundred bytes; anything large is not a routes file.
    const FileContents file = readRegularFile(path, 1 << 20);
    if (file.status != FileContents::Status::Read) return Routes{};
    // Extra keys are tolerated here, but one bad flag discards the whole file: a sound "now"
    // beside a "mark" whose push is 1 still gives all the defaults, not a mix.
    return routes(file.data, false).value_or(Routes{});
}

std::optional<Routes> acceptRoutes(const QByteArray& document, const QString& path) {
    const std::optional<Routes> accepted = routes(document, true);
    if (!accepted) return std::nullopt;
    // What is stored is the routes written again (keys sorted), never the bytes received.
    const QByteArray encoded = QJsonDocument(accepted->json()).toJson(QJsonDocument::Compact);
    (void)Paths::makeDir(QFileInfo(path).absolutePath(), 0700);
    // A result that tests true means the write failed. The outcome of making the folder is
    // ignored, so this write alone decides whether the caller gets routes.
    if (writeFileAtomically(path, encoded, 0600)) return std::nullopt;
    return accepted;
}

QJsonObject channels(const QString& home) {
    // Files only (a link to one counts), the name's case as written: a folder or "authkey_x.P8" is no key.
    const QStringList files = QDir(home + QStringLiteral("/.config/delmar"))
                                  .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    const bool key = std::any_of(files.begin(), files.end(), [](const QString& name) {
        return name.startsWith(QLatin1String("AuthKey_")) && name.endsWith(QLatin1String(".p8"));
    });
    // Either a key file or the env file is enough for apns. Existence is all that counts; no
    // content is read.
    const bool apns = key || QFileInfo::exists(home + QStringLiteral("/.config/apns/.env.local"));
    return {{QStringLiteral("apns"), apns},
            {QStringLiteral("firebase"), QFileInfo::exists(home + QStringLiteral("/.config/firebase"))},
            {QStringLiteral("pushInApp"), pushInApp},
            {QStringLiteral("telegram"),
             QFileInfo::exists(home + QStringLiteral("/.config/telegram-desk/.env.local"))}};
}

} // namespace LMMacs
