// Each app's permission report in the hub's access folder, and the overview over all of them.
#include "kit/access/Access.h"

#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/IsoDate.h"
#include "platform/Json.h"
#include "platform/Paths.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>

#include <cmath>

namespace {

// The folder can be changed at run time through setReportsDir, so each access goes through the
// lock.
struct Folder {
    std::mutex lock;
    QString dir = LMAgent::home() + QStringLiteral("/Library/Application Support/Lumora/hub/access");
};

Folder& folder() {
    static Folder f;
    return f;
}

// Report files hold states as text; a word that stateFrom does not recognise counts as unknown
// instead of failing the report.
LMAccessState normalised(const QString& text) {
    return LMAccess::stateFrom(text).value_or(LMAccessState::unknown);
}

bool known(LMAccessState state) {
    return state != LMAccessState::unknown;
}

// Checks each kind live, then merges the results with the stored report under the file lock. Only
// the given kinds are written, so a state stored for a kind no longer in the list drops out of the
// file.
void rewrite(const QString& bundle, const QString& app, const QList<LMAccessKind>& kinds,
             const std::optional<QString>& path) {
    // Taken before the checks begin and rounded down to a whole second. With a start at 5000.9 s
    // this is 5000, and an answer stored at 5000.95 s also counts as second 5000, so it is
    // recognised below as recorded during the check.
    const qint64 second = static_cast<qint64>(std::floor(Clock::shared().now().toMSecsSinceEpoch() / 1000.0));
    QHash<LMAccessKind, LMAccessState> live;
    // The checks run before the lock is taken, so a slow one does not hold up remember().
    for (const LMAccessKind kind : kinds)
        live.insert(kind, LMAccess::check(kind));

    // Held from load to save. Otherwise an answer written by remember() in between would be
    // overwritten by this older copy.
    const std::lock_guard guard(LMAccess::fileLock());
    const std::optional<LMAccessReport> previous = LMAccess::load(bundle);
    LMAccessReport next{bundle, app, Clock::shared().now(), {}, std::nullopt, std::nullopt};
    const bool sameSecond = previous && previous->checked.toSecsSinceEpoch() >= second;
    for (const LMAccessKind kind : kinds) {
        const QString key = LMAccess::raw(kind);
        LMAccessState state = live.value(kind, LMAccessState::unknown);
        // Only a kind with a recorded question can keep its stored state. For the rest the live
        // result stands, even if it is unknown.
        if (previous && previous->wasAsked(kind)) {
            const LMAccessState stored = normalised(previous->states.value(key));
            // An answer recorded during this very second outlives a check started in it; one given
            // once outlives a check that cannot tell.
            if (sameSecond || (state == LMAccessState::unknown && known(stored))) state = stored;
        }
        next.states.insert(key, LMAccess::raw(state));
    }
    if (previous) next.asked = previous->asked;
    // A report made without a path keeps the path saved earlier.
    next.path = path ? path : (previous ? previous->path : std::nullopt);
    LMAccess::save(next);
}

} // namespace

LMAccessState LMAccessReport::state(LMAccessKind kind) const {
    return normalised(states.value(LMAccess::raw(kind)));
}

// False both when the report has no asked map and when the map lacks this kind.
bool LMAccessReport::wasAsked(LMAccessKind kind) const {
    return asked && asked->contains(LMAccess::raw(kind));
}

// Kind and bundle together, such as "camera|app.delmar.kordan". One app has several items and one
// kind has many apps, so neither part would identify an item alone.
QString LMAccessItem::id() const {
    return LMAccess::raw(kind) + QLatin1Char('|') + bundle;
}

namespace LMAccess {

QString reportsDir() {
    const std::lock_guard guard(folder().lock);
    return folder().dir;
}

void setReportsDir(const QString& dir) {
    const std::lock_guard guard(folder().lock);
    folder().dir = dir;
}

// The bundle becomes part of a file name, so it is validated first. An empty string means there is
// no file, and load() and save() both test for it.
QString reportFile(const QString& bundle) {
    if (!validBundle(bundle)) return {};
    return reportsDir() + QLatin1Char('/') + bundle + QStringLiteral(".json");
}

// One lock for all reports within this process. It is not recursive, and load() and save() do not
// take it themselves: a caller that changes a report holds it around both.
std::mutex& fileLock() {
    static std::mutex lock;
    return lock;
}

// The optional parts are left out when unset, and decode() reads a missing key as unset, so a
// report survives the round trip with that distinction.
QByteArray encode(const LMAccessReport& report) {
    QJsonObject states;
    for (auto it = report.states.cbegin(); it != report.states.cend(); ++it)
        states.insert(it.key(), it.value());
    QJsonObject object{{QStringLiteral("bundle"), report.bundle},
                       {QStringLiteral("app"), report.app},
                       {QStringLiteral("checked"), isoDate(report.checked)},
                       {QStringLiteral("states"), states}};
    if (report.asked) {
        QJsonObject asked;
        for (auto it = report.asked->cbegin(); it != report.asked->cend(); ++it)
            asked.insert(it.key(), isoDate(it.value()));
        object.insert(QStringLiteral("asked"), asked);
    }
    if (report.path) object.insert(QStringLiteral("path"), *report.path);
    return Json::write(object, Json::Pretty);
}

// Accepts a report whole or not at all: one state that is not a string, or one bad date, rejects
// everything. State words are not checked here; normalised() deals with them on reading.
std::optional<LMAccessReport> decode(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue bundle = o.value(QStringLiteral("bundle"));
    const QJsonValue app = o.value(QStringLiteral("app"));
    const QJsonValue checked = o.value(QStringLiteral("checked"));
    const QJsonValue states = o.value(QStringLiteral("states"));
    if (!bundle.isString() || !app.isString() || !checked.isString() || !states.isObject())
        return std::nullopt;
    const std::optional<QDateTime> when = parseIsoDate(checked.toString());
    if (!when) return std::nullopt;
    LMAccessReport r{bundle.toString(), app.toString(), *when, {}, std::nullopt, std::nullopt};
    const QJsonObject s = states.toObject();
    for (auto it = s.constBegin(); it != s.constEnd(); ++it) {
        if (!it.value().isString()) return std::nullopt;
        r.states.insert(it.key(), it.value().toString());
    }
    const QJsonValue asked = o.value(QStringLiteral("asked"));
    // A missing or null "asked" is allowed and leaves the field unset. An empty object gives a map
    // that is set but empty, and any other type rejects the report.
    if (asked.isObject()) {
        QMap<QString, QDateTime> map;
        const QJsonObject a = asked.toObject();
        for (auto it = a.constBegin(); it != a.constEnd(); ++it) {
            const std::optional<QDateTime> date = parseIsoDate(it.value().toString());
            if (!it.value().isString() || !date) return std::nullopt;
            map.insert(it.key(), *date);
        }
        r.asked = map;
    } else if (!asked.isUndefined() && !asked.isNull()) {
        return std::nullopt;
    }
    const QJsonValue path = o.value(QStringLiteral("path"));
    if (path.isString())
        r.path = path.toString();
    else if (!path.isUndefined() && !path.isNull())
        return std::nullopt;
    return r;
}

// A missing, oversized, unreadable or malformed file gives the same empty result, which callers
// treat as no earlier report.
std::optional<LMAccessReport> load(const QString& bundle) {
    const QString file = reportFile(bundle);
    if (file.isEmpty()) return std::nullopt;
    // Each app writes its own; a report is a few hundred bytes.
    constexpr qint64 kReportLimit = qint64(1) << 20;
    // The limit is 2^20 bytes, or 1 MiB.
    const FileContents contents = readRegularFile(file, kReportLimit);
    if (contents.status != FileContents::Status::Read) return std::nullopt;
    return decode(contents.data);
}

void save(const LMAccessReport& report) {
    const QString file = reportFile(report.bundle);
    if (file.isEmpty()) return;
    (void)Paths::makeDir(reportsDir(), 0755);
    (void)writeFileAtomically(file, encode(report), 0644);
}

// Takes the first non-empty name: the given one, the program's own if the bundle is its own, the
// one in the needs table, and last the bundle id itself.
QString displayName(const QString& bundle, const std::optional<QString>& given) {
    if (given && !given->isEmpty()) return *given;
    const LMBundle own = mainBundle();
    // The program's own names describe only its own bundle.
    if (!bundle.isEmpty() && own.id == bundle) {
        if (!own.displayName.isEmpty()) return own.displayName;
        if (!own.name.isEmpty()) return own.name;
    }
    if (const std::optional<LMAccessNeed> n = need(bundle)) return n->app;
    return bundle;
}

// Without a bundle the report is about the running program, and only then are the first-run
// starter triggered and the path recorded. Passing the program's own id explicitly skips both.
void report(const std::optional<QString>& bundle, const std::optional<QString>& app,
            const std::optional<QList<LMAccessKind>>& kinds, bool sync) {
    const QString id = bundle ? *bundle : mainBundle().id;
    if (id.isEmpty() || !validBundle(id)) return;
    const QString name = displayName(id, app);
    const QList<LMAccessKind> list = kinds ? *kinds : LMAccess::kinds(id);
    // An app without listed kinds gets no report file.
    if (list.isEmpty()) return;
    std::optional<QString> path;
    if (!bundle) {
        (void)LMRuntime::send(QStringLiteral("LMAccessFirstRunStarter"), QStringLiteral("start"));
        if (isApp()) path = mainBundle().path;
    }
    if (sync)
        rewrite(id, name, list, path);
    else
        QThreadPool::globalInstance()->start([id, name, list, path] { rewrite(id, name, list, path); });
}

// Records the answer to a question that was put to the user. The asked entry set here is what
// later lets rewrite() keep the answer when a live check cannot tell.
void remember(LMAccessKind kind, LMAccessState state, const QString& bundle, const QString& app,
              const std::optional<QString>& path, const QDateTime& at) {
    if (!validBundle(bundle)) return;
    const QString name = displayName(bundle, app);
    // Taken before load() and kept to the end, for the same reason as in rewrite().
    const std::lock_guard guard(fileLock());
    LMAccessReport r = load(bundle).value_or(
        LMAccessReport{bundle, name, Clock::shared().now(), {}, std::nullopt, std::nullopt});
    r.app = name;
    // rewrite() compares this time with the start of its checks to spot an answer given meanwhile.
    r.checked = at;
    const QString key = raw(kind);
    r.states.insert(key, raw(state));
    if (!r.asked) r.asked = QMap<QString, QDateTime>{};
    // The first date stays: a second answer for the same kind changes its state but not when it
    // was first asked.
    if (!r.asked->contains(key)) r.asked->insert(key, at);
    if (path) r.path = path;
    save(r);
}

QHash<QString, LMAccessReport> reports() {
    QHash<QString, LMAccessReport> all;
    const QStringList names =
        QDir(reportsDir()).entryList({QStringLiteral("*.json")}, QDir::Files | QDir::Hidden);
    for (const QString& name : names) {
        // Cuts off ".json", five characters, so "app.delmar.os.json" gives "app.delmar.os".
        const QString bundle = name.chopped(5);
        const std::optional<LMAccessReport> r = load(bundle);
        // A report stands only under its own name.
        if (!r || r->bundle != bundle) continue;
        all.insert(r->bundle, *r);
    }
    return all;
}

// Goes through the needs table, not the files, so an app that has no report still gets its items
// and a report without a table row is ignored. An omitted argument is filled in here by a ping, a
// read of the folder or the ordinary check.
QList<LMAccessItem> overview(const std::optional<LMAgent::Status>& agent,
                             const std::optional<QHash<QString, LMAccessReport>>& given,
                             const std::optional<QString>& selfBundle, const CheckFunction& checkFn) {
    const LMAgent::Status status = agent ? *agent : LMAgent::shared().ping(2.0);
    const QHash<QString, LMAccessReport> all = given ? *given : reports();
    const CheckFunction live = checkFn ? checkFn : CheckFunction(check);
    const QString deniedNote = t(QStringLiteral("access.denied.note"));
    const QString noReport = t(QStringLiteral("access.noreport"));
    QList<LMAccessItem> items;
    for (const LMAccessNeed& n : macNeeds()) {
        const auto found = all.constFind(n.bundle);
        // Points into all, which stays unchanged until the function returns.
        const LMAccessReport* r = found != all.cend() ? &*found : nullptr;
        for (const LMAccessKind kind : n.kinds) {
            LMAccessItem item{kind, n.bundle, n.app, LMAccessState::unknown, {}};
            const LMAccessState stored = r ? r->state(kind) : LMAccessState::unknown;
            // This branch comes first, so even the app's own local network state is taken from a
            // recorded answer and not from a live check.
            if (kind == LMAccessKind::localNetwork) {
                if (r && r->wasAsked(kind) && known(stored)) {
                    item.state = stored;
                    if (stored == LMAccessState::denied) item.detail = deniedNote;
                } else {
                    item.detail = t(QStringLiteral("access.lan.note"));
                }
            } else if (kind == LMAccessKind::fullDisk && n.bundle == agentBundle) {
                // The agent's disk access comes from its ping and not from its report. Running
                // without access gives notDetermined; an agent that does not run cannot tell, so
                // the state is unknown.
                item.state = !status.running   ? LMAccessState::unknown
                             : status.fullDisk ? LMAccessState::granted
                                               : LMAccessState::notDetermined;
                if (const QString key = agentKey(status); key != QLatin1String("access.agent.ok"))
                    item.detail = t(key);
            } else if (selfBundle && *selfBundle == n.bundle) {
                // For the calling app a live check is newer than its stored report.
                item.state = live(kind);
            } else if (r && known(stored)) {
                item.state = stored;
                // The note speaks of a refusal at the question, so a denied state without a
                // recorded question goes without it.
                if (stored == LMAccessState::denied && r->wasAsked(kind)) item.detail = deniedNote;
            } else {
                item.detail = noReport;
            }
            items << item;
        }
    }
    return items;
}

// Returns a text key for t(). The order matters, since each test presumes the one before: an agent
// that is not installed is reported as such and not as stopped.
QString agentKey(const LMAgent::Status& agent) {
    if (!agent.installed) return QStringLiteral("access.agent.none");
    if (!agent.running) return QStringLiteral("access.agent.down");
    return agent.fullDisk ? QStringLiteral("access.agent.ok") : QStringLiteral("access.agent.nofda");
}

// Counts what is left to enable. Local network is left out because its state may stay unknown
// until the system has asked. Granted, denied, unknown and an unknown local network make 2.
int pending(const QList<LMAccessItem>& items) {
    int count = 0;
    for (const LMAccessItem& item : items)
        if (item.kind != LMAccessKind::localNetwork && item.state != LMAccessState::granted) ++count;
    return count;
}

} // namespace LMAccess
