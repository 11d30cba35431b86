// The way into the first-run window: the starter, the rules that keep it away, and the plan.
#include "kit/access/AccessFirstRun.h"

#include "kit/basics/SingleInstance.h"
#include "platform/Clock.h"
#include "platform/Notices.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <algorithm>

namespace {

// Not owned here. Null means that no window is open; whoever closes the window has to clear it
// through setController.
LMAccessFirstRunController* g_controller = nullptr;
LMAccessFirstRun::Opener g_opener;
bool g_observing = false;
std::unique_ptr<Notices::Watch> g_watch;
// Holds the start delay; destroying the handle would cancel it.
std::unique_ptr<ClockTimer> g_delay;

LMOnce& once() {
    static LMOnce guard;
    return guard;
}

// The comparison is exact: "0", "false" and an empty value are off, while "no" or "FALSE" are on.
bool switchedOn(const QString& value) {
    return !value.isEmpty() && value != QLatin1String("0") && value != QLatin1String("false");
}

void onMain(std::function<void()> action) {
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(action), Qt::QueuedConnection);
}

void begin() {
    const QString bundle = LMAccess::mainBundle().id;
    // Watches once, and only with a bundle id to listen for. A later notice forces a new pass,
    // which asks again about kinds already asked.
    if (!g_observing && !bundle.isEmpty()) {
        g_observing = true;
        g_watch = Notices::observe(LMAccessFirstRun::askAgain, bundle,
                                   [] { LMAccessFirstRun::startIfNeeded(true); });
    }
    const QStringList args = QCoreApplication::arguments();
    // The first argument is the program itself, so it is skipped.
    LMAccessFirstRun::startIfNeeded(args.mid(1).contains(LMAccessFirstRun::forceArg));
}

void open(const LMAccessNeed& need, const QString& app, const QHash<LMAccessKind, LMAccessState>& live,
          const QList<LMAccessKind>& planned) {
    // Every pass that gets here brings the own report up to date, also when nothing is asked.
    LMAccess::report(std::nullopt, std::nullopt, std::nullopt, false);
    if (planned.isEmpty()) return;
    // Tested again although startIfNeeded did so: another pass may have opened the window while
    // this one ran its checks on the pool.
    if (g_controller != nullptr) {
        g_controller->bringForward();
        return;
    }
    if (!g_opener) return;
    QList<LMAccessKind> kinds = need.kinds;
    const auto position = [](LMAccessKind k) {
        const qsizetype i = LMAccessFirstRun::order().indexOf(k);
        // A kind missing from the order gets 99 and goes last; the stable sort keeps such kinds in
        // the order of the needs table.
        return i < 0 ? 99 : i;
    };
    std::stable_sort(kinds.begin(), kinds.end(),
                     [&](LMAccessKind a, LMAccessKind b) { return position(a) < position(b); });
    QList<LMAccessFirstRunModel::Row> rows;
    // Each needed kind gets a row, also the granted ones; only the planned ones are marked to be
    // asked.
    for (const LMAccessKind k : kinds)
        rows << LMAccessFirstRunModel::Row{k, live.value(k, LMAccessState::unknown), planned.contains(k),
                                           need.reason(k, LMAccess::language()), false};
    const std::shared_ptr<LMAccessFirstRunModel> model = LMAccessFirstRunModel::make(need.bundle, app, rows);
    LMAccessFirstRunController* window = g_opener(model);
    // The opener may decline. The controller then stays null, so a later pass can try again.
    if (window == nullptr) return;
    g_controller = window;
    window->bringForward();
    model->runAll();
}

} // namespace

namespace LMAccessFirstRun {

const QList<LMAccessKind>& order() {
    using K = LMAccessKind;
    static const QList<LMAccessKind> list = {K::notifications, K::microphone, K::camera,        K::automation,
                                             K::localNetwork,  K::screen,     K::accessibility, K::fullDisk};
    return list;
}

LMAccessFirstRunController* controller() {
    return g_controller;
}

void setController(LMAccessFirstRunController* controller) {
    g_controller = controller;
}

bool disabled(const QStringList& args, const QProcessEnvironment& env) {
    if (env.contains(QStringLiteral("LM_NO_ACCESS_PROMPT")) &&
        switchedOn(env.value(QStringLiteral("LM_NO_ACCESS_PROMPT"))))
        return true;
    // The mere presence of either variable is enough, whatever its value.
    if (env.contains(QStringLiteral("XCTestConfigurationFilePath")) ||
        env.contains(QStringLiteral("XCTestSessionIdentifier")))
        return true;
    return LMSingleInstance::allowsCopies(args, env);
}

// Force overrides "already asked" but not "granted". A denied camera that was asked before is
// planned only with force; without a report, each kind not granted is planned.
QList<LMAccessKind> plan(const QList<LMAccessKind>& kinds, const std::optional<LMAccessReport>& report,
                         bool force, const std::function<LMAccessState(LMAccessKind)>& live) {
    QList<LMAccessKind> kept;
    for (const LMAccessKind k : kinds)
        if (live(k) != LMAccessState::granted && (force || !report || !report->wasAsked(k))) kept << k;
    return kept;
}

// Runs the cheap refusals first, checks the kinds on a pool thread because they may block, then
// returns to the main thread to open the window.
void startIfNeeded(bool force) {
    if (!LMAccess::isApp()) return;
    if (disabled(QCoreApplication::arguments(), QProcessEnvironment::systemEnvironment())) return;
    const QString bundle = LMAccess::mainBundle().id;
    if (bundle.isEmpty()) return;
    const std::optional<LMAccessNeed> need = LMAccess::need(bundle);
    if (!need || need->kinds.isEmpty()) return;
    if (g_controller != nullptr) {
        g_controller->bringForward();
        return;
    }
    const QString app = LMAccess::displayName(bundle, std::nullopt);
    QThreadPool::globalInstance()->start([need = *need, app, force] {
        // One snapshot serves both the plan and the rows, so the window shows the states that the
        // plan was based on.
        QHash<LMAccessKind, LMAccessState> live;
        for (const LMAccessKind k : need.kinds)
            live.insert(k, LMAccess::check(k));
        const std::optional<LMAccessReport> report = LMAccess::load(need.bundle);
        const QList<LMAccessKind> planned = plan(need.kinds, report, force, [&](LMAccessKind k) {
            return live.value(k, LMAccessState::notDetermined);
        });
        onMain([need, app, live, planned] { open(need, app, live, planned); });
    });
}

} // namespace LMAccessFirstRun

namespace LMAccessFirstRunStarter {

// The opener has to be set before a pass reaches open(), which otherwise shows no window.
void registerClass(LMAccessFirstRun::Opener opener) {
    g_opener = std::move(opener);
    LMRuntime::add(QStringLiteral("LMAccessFirstRunStarter"), QStringLiteral("start"), &start);
}

void start() {
    // Later calls do nothing. The claim is spent before onMain, which needs the application
    // object, so start has to come after its creation.
    if (!once().claim()) return;
    onMain([] { g_delay = Clock::shared().after(std::chrono::milliseconds(1200), [] { begin(); }); });
}

bool observing() {
    return g_observing;
}

} // namespace LMAccessFirstRunStarter
