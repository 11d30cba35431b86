#include "Clock.h"

#include <atomic>

namespace {
const SystemClock systemClock;
std::atomic<const Clock*> current{&systemClock};
} // namespace

const Clock& Clock::shared() { return *current.load(std::memory_order_acquire); }

void Clock::setShared(const Clock* clock) {
    current.store(clock ? clock : &systemClock, std::memory_order_release);
}
