#include "kit/basics/HiddenGate.h"

#include "platform/Clock.h"

#include <QDateTime>

#include <cmath>
#include <optional>

namespace {

// One parked run. It owns its timer, and the timer's action owns it, so a run outlives a gate that goes
// before it is due; the action breaks the cycle when it runs, a reset when it cancels.
struct Parked {
    std::unique_ptr<ClockTimer> timer;
};

} // namespace

struct LMHiddenGate::State {
    double every = 0;
    std::optional<QDateTime> last; // none: the distant past
    std::shared_ptr<Parked> parked;
};

LMHiddenGate::LMHiddenGate(double every)
    : m_state(std::make_shared<State>()) {
    m_state->every = every;
}

LMHiddenGate::~LMHiddenGate() = default;

double LMHiddenGate::every() const {
    return m_state->every;
}

void LMHiddenGate::setEvery(double every) {
    m_state->every = every;
}

void LMHiddenGate::pass(std::function<void()> action) {
    State& s = *m_state;
    if (s.parked) return;
    const QDateTime now = Clock::shared().now();
    const double elapsed = s.last ? static_cast<double>(s.last->msecsTo(now)) / 1000 : INFINITY;
    const double wait = s.every - elapsed;
    if (!(wait > 0)) {
        s.last = now;
        action();
        return;
    }
    auto parked = std::make_shared<Parked>();
    const std::weak_ptr<State> gate = m_state;
    parked->timer =
        Clock::shared().after(std::chrono::milliseconds(static_cast<qint64>(std::ceil(wait * 1000))),
                              [gate, action = std::move(action), parked]() mutable {
                                  const std::shared_ptr<Parked> self = std::move(parked);
                                  if (const std::shared_ptr<State> state = gate.lock()) {
                                      state->parked.reset();
                                      state->last = Clock::shared().now();
                                  }
                                  const std::unique_ptr<ClockTimer> done = std::move(self->timer);
                                  action();
                              });
    s.parked = std::move(parked);
}

bool LMHiddenGate::reset() {
    const std::shared_ptr<Parked> parked = std::move(m_state->parked);
    if (!parked) return false;
    parked->timer.reset();
    return true;
}
