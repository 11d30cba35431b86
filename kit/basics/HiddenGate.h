#pragma once

#include <functional>
#include <memory>

// Lets a piece of work run at most once per interval: a pass that comes too early parks one run for the
// end of the interval, and passes while one is parked are dropped. Time comes from Clock::shared().
// Used on one thread, whose event loop runs the parked work.
class LMHiddenGate {
public:
    // Seconds; 0 or less lets every pass run at once.
    explicit LMHiddenGate(double every);
    // A parked run still runs its action.
    ~LMHiddenGate();
    LMHiddenGate(const LMHiddenGate&) = delete;
    LMHiddenGate& operator=(const LMHiddenGate&) = delete;

    double every() const;
    // Counts from the next pass on.
    void setEvery(double every);

    // Runs `action` now, on this thread, when the interval since the last run is over; else parks it,
    // unless a run is parked already.
    void pass(std::function<void()> action);
    // Cancels the parked run; true when there was one. The next pass still counts from the last run.
    bool reset();

    struct State;

private:
    std::shared_ptr<State> m_state;
};
