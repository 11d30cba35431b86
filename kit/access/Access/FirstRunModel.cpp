// The first-run window's model: the pacing of the questions, the network limit, the settings poll and
// the record of every answer.
#include "kit/access/AccessFirstRun.h"

#include "platform/Clock.h"

namespace {

// Pause in milliseconds before the next question, so that they do not pile up.
constexpr int kPaceMs = 600;
constexpr int kPollMs = 2000;

// The kinds that a person switches on in the settings, without an answer coming back here; the
// poll looks at these alone.
bool settingsKind(LMAccessKind kind) {
    return kind == LMAccessKind::fullDisk || kind == LMAccessKind::screen ||
           kind == LMAccessKind::accessibility;
}

} // namespace

// The model has to be owned by a shared pointer: later() and step() call shared_from_this, which
// throws otherwise.
std::shared_ptr<LMAccessFirstRunModel> LMAccessFirstRunModel::make(const QString& bundle, const QString& app,
                                                                   QList<Row> rows, double lanLimit,
                                                                   Request request) {
    return std::shared_ptr<LMAccessFirstRunModel>(
        new LMAccessFirstRunModel(bundle, app, std::move(rows), lanLimit, std::move(request)));
}

LMAccessFirstRunModel::LMAccessFirstRunModel(QString bundle, QString app, QList<Row> rows, double lanLimit,
                                             Request request)
    : m_bundle(std::move(bundle))
    , m_app(std::move(app))
    , m_lanLimit(lanLimit)
    , m_request(std::move(request))
    , m_rows(std::move(rows))
    , m_check(LMAccess::check) {}

LMAccessFirstRunModel::~LMAccessFirstRunModel() = default;

// An unknown local network counts as settled once its question is over, since the probe may find
// nothing to confirm. Without rows the answer is true.
bool LMAccessFirstRunModel::allGranted() const {
    return std::all_of(m_rows.cbegin(), m_rows.cend(), [](const Row& r) {
        return r.state == LMAccessState::granted ||
               (r.kind == LMAccessKind::localNetwork && r.state == LMAccessState::unknown && !r.asking);
    });
}

// Points into m_rows, so the result holds only while that list is not resized. Null when the kind
// has no row.
LMAccessFirstRunModel::Row* LMAccessFirstRunModel::find(LMAccessKind kind) {
    const auto it =
        std::find_if(m_rows.begin(), m_rows.end(), [kind](const Row& r) { return r.kind == kind; });
    return it == m_rows.end() ? nullptr : &*it;
}

void LMAccessFirstRunModel::setRunning(bool on) {
    m_running = on;
    emit changed();
}

// Running is set before the first step, because step() with an empty list clears it at once.
// Polling starts even when nothing is to be asked.
void LMAccessFirstRunModel::runAll() {
    setRunning(true);
    QList<LMAccessKind> kinds;
    for (const Row& r : m_rows)
        if (r.ask) kinds << r.kind;
    step(kinds);
    startPolling();
}

void LMAccessFirstRunModel::later(int ms, std::function<void()> action) {
    // The pending step keeps the model alive until it has run.
    auto self = shared_from_this();
    // The slot is reserved first so that the callback can erase its own entry. The action may add
    // the next step before that, so m_steps has to keep iterators valid across inserts.
    auto slot = m_steps.insert(m_steps.end(), nullptr);
    *slot = Clock::shared().after(std::chrono::milliseconds(ms), [self, slot, action = std::move(action)] {
        action();
        self->m_steps.erase(slot);
    });
}

// Takes one kind per call and passes the rest on. With microphone and camera, the camera is asked
// 600 ms after the microphone's answer; after the local network the next question comes 600 ms
// after the asking itself.
void LMAccessFirstRunModel::step(QList<LMAccessKind> kinds) {
    if (kinds.isEmpty()) {
        setRunning(false);
        return;
    }
    const LMAccessKind first = kinds.takeFirst();
    if (first == LMAccessKind::localNetwork) {
        // The probe's answer is not awaited: it runs beside the questions that follow.
        ask(first);
        // A bare `this` is enough, as later() holds a shared pointer until the action has run.
        later(kPaceMs, [this, kinds] { step(kinds); });
        return;
    }
    auto self = shared_from_this();
    ask(first,
        [self, kinds](LMAccessState) { self->later(kPaceMs, [s = self.get(), kinds] { s->step(kinds); }); });
}

void LMAccessFirstRunModel::ask(LMAccessKind kind, Done done, bool byPerson) {
    if (!done) done = [](LMAccessState) {};
    Row* row = find(kind);
    if (row == nullptr) {
        done(LMAccessState::unknown);
        return;
    }
    if (kind == LMAccessKind::fullDisk) {
        // Only the person's own press may replace what is on the clipboard.
        if (byPerson) {
            LMAccess::openFullDisk(LMAccess::mainBundle().path);
            m_pathOnClipboard = true;
        } else {
            LMAccess::open(LMAccessKind::fullDisk);
        }
        // Stays asking until the poll finds the access granted. `done` still runs at once, so the
        // questions after it are not held up.
        row->asking = true;
        const LMAccessState state = row->state;
        emit changed();
        record(kind, state);
        done(state);
        return;
    }
    // A refused kind is not requested again; its settings open instead and the refusal is recorded
    // once more.
    if (row->state == LMAccessState::denied) {
        LMAccess::open(kind, m_bundle);
        record(kind, LMAccessState::denied);
        done(LMAccessState::denied);
        return;
    }
    row->asking = true;
    emit changed();
    if (kind == LMAccessKind::localNetwork) limitLanWait();
    // The request itself does not keep the model alive, so closing the window may destroy it
    // before the answer comes.
    std::weak_ptr<LMAccessFirstRunModel> weak = weak_from_this();
    m_request(kind, [weak, kind, bundle = m_bundle, app = m_app, done](LMAccessState s) {
        const std::shared_ptr<LMAccessFirstRunModel> model = weak.lock();
        Row* r = model ? model->find(kind) : nullptr;
        // With the model gone the answer is still stored, from the bundle and app name captured
        // for this case.
        if (r == nullptr) {
            LMAccess::remember(kind, s, bundle, app, LMAccess::mainBundle().path, Clock::shared().now());
            done(s);
            return;
        }
        // Those two stay open until the person switches them on, where the poll sees them.
        r->asking = (kind == LMAccessKind::accessibility || kind == LMAccessKind::screen) &&
                    s != LMAccessState::granted;
        r->state = s;
        emit model->changed();
        model->record(kind, s);
        model->checkDone();
        done(s);
    });
}

// Ends the wait but not the probe: the row stops asking with its state unchanged, and an answer
// that comes later still updates it. A limit of 0.5 becomes 500 ms.
void LMAccessFirstRunModel::limitLanWait() {
    std::weak_ptr<LMAccessFirstRunModel> weak = weak_from_this();
    m_lanTimer = Clock::shared().afterWall(std::chrono::milliseconds(qRound64(m_lanLimit * 1000)), [weak] {
        const std::shared_ptr<LMAccessFirstRunModel> model = weak.lock();
        Row* r = model ? model->find(LMAccessKind::localNetwork) : nullptr;
        // The answer came before the limit, so there is nothing left to end.
        if (r == nullptr || !r->asking) return;
        r->asking = false;
        const LMAccessState state = r->state;
        emit model->changed();
        model->record(LMAccessKind::localNetwork, state);
        model->checkDone();
    });
}

void LMAccessFirstRunModel::startPolling() {
    m_poll.reset();
    // The repeating timer belongs to the model, so a shared pointer in its callback would keep
    // both alive for ever.
    std::weak_ptr<LMAccessFirstRunModel> weak = weak_from_this();
    m_poll = Clock::shared().after(
        std::chrono::milliseconds(kPollMs),
        [weak] {
            const std::shared_ptr<LMAccessFirstRunModel> model = weak.lock();
            if (!model) return;
            bool moved = false;
            for (Row& r : model->m_rows) {
                if (!settingsKind(r.kind) || r.state == LMAccessState::granted) continue;
                // Only a change to granted is taken over. Any other result leaves the row as it
                // is, so an open question keeps waiting.
                if (model->m_check(r.kind) != LMAccessState::granted) continue;
                r.state = LMAccessState::granted;
                r.asking = false;
                moved = true;
                model->record(r.kind, LMAccessState::granted, false);
            }
            if (moved) emit model->changed();
            // Runs on every tick, so the end is noticed even when no row moved in this one.
            model->checkDone();
        },
        Clock::Repeat::repeating);
}

void LMAccessFirstRunModel::stopPolling() {
    // Also from inside the poll's own tick: a destroyed handle never fires again.
    m_poll.reset();
}

// Polling stops before the callback runs. A local-network answer after the limit can lead here
// again, so m_onAllGranted has to bear a second call.
void LMAccessFirstRunModel::checkDone() {
    if (!allGranted()) return;
    stopPolling();
    emit changed();
    if (m_onAllGranted) m_onAllGranted();
}

// The poll passes false for withPath, so its records carry no program path; the other callers here
// store the running program's.
void LMAccessFirstRunModel::record(LMAccessKind kind, LMAccessState state, bool withPath) const {
    LMAccess::remember(kind, state, m_bundle, m_app,
                       withPath ? std::optional<QString>(LMAccess::mainBundle().path) : std::nullopt,
                       Clock::shared().now());
}
