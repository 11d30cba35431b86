#include "Clock.h"

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <list>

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

} // namespace

const Clock& Clock::shared() {
    return *current.load(std::memory_order_acquire);
}

void Clock::setShared(const Clock* clock) {
    current.store(clock ? clock : &systemClock, std::memory_order_release);
}

std::unique_ptr<ClockTimer> SystemClock::after(std::chrono::milliseconds delay, std::function<void()> action,
                                               Repeat repeat) const {
    return std::make_unique<SystemTimer>(std::max(delay, std::chrono::milliseconds(0)), std::move(action),
                                         repeat);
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

void FakeClock::set(const QDateTime& target) {
    State& s = *m_state;
    for (;;) {
        // The earliest entry due by the target; among equals the one scheduled first.
        auto next = s.entries.end();
        for (auto it = s.entries.begin(); it != s.entries.end(); ++it)
            if (it->due <= target && (next == s.entries.end() || it->due < next->due)) next = it;
        if (next == s.entries.end()) break;
        if (next->due > s.now) s.now = next->due;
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
    return static_cast<int>(m_state->entries.size());
}
