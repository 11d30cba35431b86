/*
 * Runs delayed and repeating actions behind handles that cancel them when destroyed. Real timers
 * use QTimer or a kernel timer descriptor and need a running Qt event loop on the thread that made
 * them. Simulated timers are entries in a list that the fake clock shares with its handles; moving
 * its time forward runs the due ones synchronously, inside the caller. A process-wide pointer
 * picks the clock that callers get.
 */
#include "platform/Clock.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <list>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {
const SystemClock systemClock;
std::atomic<const Clock*> current{&systemClock};

class SystemTimer final : public ClockTimer {
public:
    SystemTimer(std::chrono::milliseconds delay, std::function<void()> action, Clock::Repeat repeat)
        : m_timer(new QTimer) {
        m_timer->setSingleShot(repeat == Clock::Repeat::once);
        m_timer->setInterval(delay);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [this, action = std::move(action)] {
            m_firing = true;
            // A copy: the action may destroy this handle, and with it the connection that holds it.
            const std::function<void()> run = action;
            // The action may delete this object, so the flag has a second owner on the stack; the
            // destructor sets it to false, and m_firing is then left alone.
            const std::shared_ptr<bool> alive = m_alive;
            run();
            if (*alive) m_firing = false;
        });
        m_timer->start();
    }

    ~SystemTimer() override {
        *m_alive = false;
        m_timer->stop();
        // Deleting the timer from inside its own signal would pull the slot out from under itself.
        if (m_firing)
            m_timer->deleteLater();
        else
            delete m_timer;
    }

    SystemTimer(const SystemTimer&) = delete;
    SystemTimer& operator=(const SystemTimer&) = delete;

private:
    QTimer* m_timer;
    bool m_firing = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// A deadline on the boot clock, which goes on while the machine sleeps.
class WallTimer final : public ClockTimer {
public:
    WallTimer(std::chrono::milliseconds delay, std::function<void()> action)
        : m_action(std::move(action)) {
        m_fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (m_fd < 0) {
            // No such clock: the monotonic timer is the nearest.
            m_fallback = SystemClock().after(delay, std::move(m_action));
            return;
        }
        // At least 1 ms, because an all-zero it_value disarms a timerfd instead of firing it at
        // once. A delay of 1500 ms becomes 1 s and 500,000,000 ns.
        const qint64 ms = std::max<qint64>(delay.count(), 1);
        itimerspec when{};
        when.it_value.tv_sec = static_cast<time_t>(ms / 1000);
        when.it_value.tv_nsec = static_cast<long>((ms % 1000) * 1'000'000);
        timerfd_settime(m_fd, 0, &when, nullptr);
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] {
            quint64 expirations = 0;
            (void)!read(m_fd, &expirations, sizeof expirations);
            m_notifier->setEnabled(false);
            // Moved to a local because the action may destroy this timer and its members; nothing
            // after the call touches the object.
            const std::function<void()> run = std::move(m_action);
            run();
        });
    }
    ~WallTimer() override {
        if (m_notifier != nullptr) {
            // This may run inside the notifier's own slot, hence the deferred deletion; disabling
            // it first stops it watching a descriptor that is closed below.
            m_notifier->setEnabled(false);
            m_notifier->deleteLater();
        }
        if (m_fd >= 0) close(m_fd);
    }
    WallTimer(const WallTimer&) = delete;
    WallTimer& operator=(const WallTimer&) = delete;

private:
    std::function<void()> m_action;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::unique_ptr<ClockTimer> m_fallback;
};

} // namespace

const Clock& Clock::shared() {
    return *current.load(std::memory_order_acquire);
}

void Clock::setShared(const Clock* clock) {
    // The clock is not owned and must live as long as it is the shared one; null brings the system
    // clock back. Release pairs with the acquire in shared(), so a thread that sees the pointer
    // sees the clock fully built.
    current.store(clock ? clock : &systemClock, std::memory_order_release);
}

std::unique_ptr<ClockTimer> SystemClock::after(std::chrono::milliseconds delay, std::function<void()> action,
                                               Repeat repeat) const {
    return std::make_unique<SystemTimer>(std::max(delay, std::chrono::milliseconds(0)), std::move(action),
                                         repeat);
}

std::unique_ptr<ClockTimer> SystemClock::afterWall(std::chrono::milliseconds delay,
                                                   std::function<void()> action) const {
    return std::make_unique<WallTimer>(delay, std::move(action));
}

struct FakeClock::State {
    struct Entry {
        quint64 id;
        QDateTime due;
        std::chrono::milliseconds interval;
        bool repeating;
        std::function<void()> action;
    };
    QDateTime now;
    quint64 nextId = 1;
    std::list<Entry> entries;

    void remove(quint64 id) {
        entries.remove_if([id](const Entry& e) { return e.id == id; });
    }
};

namespace {

class FakeTimer final : public ClockTimer {
public:
    FakeTimer(std::weak_ptr<FakeClock::State> state, quint64 id)
        : m_state(std::move(state))
        , m_id(id) {}
    ~FakeTimer() override {
        // Does nothing when the clock is already gone, or when a one-shot has fired and its entry
        // was erased.
        if (const auto state = m_state.lock()) state->remove(m_id);
    }
    FakeTimer(const FakeTimer&) = delete;
    FakeTimer& operator=(const FakeTimer&) = delete;

private:
    std::weak_ptr<FakeClock::State> m_state;
    quint64 m_id;
};

} // namespace

FakeClock::FakeClock(QDateTime start)
    : m_state(std::make_shared<State>()) {
    m_state->now = std::move(start);
}

FakeClock::~FakeClock() = default;

QDateTime FakeClock::now() const {
    return m_state->now;
}

std::unique_ptr<ClockTimer> FakeClock::after(std::chrono::milliseconds delay, std::function<void()> action,
                                             Repeat repeat) const {
    const bool repeating = repeat == Repeat::repeating;
    // A repeating timer of no interval would never let time move on.
    const auto interval = std::max(delay, std::chrono::milliseconds(repeating ? 1 : 0));
    const quint64 id = m_state->nextId++;
    m_state->entries.push_back(
        {id, m_state->now.addMSecs(interval.count()), interval, repeating, std::move(action)});
    return std::make_unique<FakeTimer>(m_state, id);
}

// With a 10 ms repeating timer made first and then a 20 ms one-shot, moving on by 25 ms fires the
// repeating one at 10, the one-shot at 20, the repeating one again at 20, and ends at 25.
void FakeClock::set(const QDateTime& target) {
    State& s = *m_state;
    for (;;) {
        // The earliest entry due by the target; among equals the one scheduled first.
        auto next = s.entries.end();
        for (auto it = s.entries.begin(); it != s.entries.end(); ++it)
            if (it->due <= target && (next == s.entries.end() || it->due < next->due)) next = it;
        if (next == s.entries.end()) break;
        // A timer that the action starts counts from this due moment, and still fires in this call
        // if it is due by the target.
        if (next->due > s.now) s.now = next->due;
        // Copied, and the entry moved on or erased, before the call: the action may destroy its
        // own handle, which removes the entry.
        const std::function<void()> action = next->action;
        if (next->repeating) {
            next->due = next->due.addMSecs(next->interval.count());
            // Behind the entries already due at the same time.
            s.entries.splice(s.entries.end(), s.entries, next);
        } else {
            s.entries.erase(next);
        }
        action();
    }
    s.now = target;
}

void FakeClock::advance(std::chrono::milliseconds by) {
    if (by.count() <= 0) return;
    set(m_state->now.addMSecs(by.count()));
}

int FakeClock::pending() const {
    // A one-shot leaves the count before its action runs; a repeating timer stays until its handle
    // goes.
    return static_cast<int>(m_state->entries.size());
}
