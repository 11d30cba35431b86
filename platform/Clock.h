#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>
#include <memory>

// A scheduled action. Destroying the handle cancels it, also from inside its own action.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
};

// The one source of "now". Components that wait or stamp times ask it, so tests can move time by hand.
class Clock {
public:
    enum class Repeat { once, repeating };

    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
    // Runs `action` after `delay` (and, repeating, every `delay` after that) on the calling thread, which
    // needs a running event loop for the system clock. The delay is measured on a monotonic clock.
    [[nodiscard]] virtual std::unique_ptr<ClockTimer> after(std::chrono::milliseconds delay,
                                                            std::function<void()> action,
                                                            Repeat repeat = Repeat::once) const = 0;
    // Runs `action` once after `delay` measured on the wall clock: time asleep counts too.
    [[nodiscard]] virtual std::unique_ptr<ClockTimer> afterWall(std::chrono::milliseconds delay,
                                                                std::function<void()> action) const {
        return after(delay, std::move(action));
    }

    // The clock in use; the system clock unless a test installed another.
    static const Clock& shared();
    // Installs `clock` (not owned) as the shared clock; nullptr restores the system clock.
    static void setShared(const Clock* clock);
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
    [[nodiscard]] std::unique_ptr<ClockTimer> after(std::chrono::milliseconds delay,
                                                    std::function<void()> action,
                                                    Repeat repeat = Repeat::once) const override;
    [[nodiscard]] std::unique_ptr<ClockTimer> afterWall(std::chrono::milliseconds delay,
                                                        std::function<void()> action) const override;
};

// Test double: time stands still until the test moves it; moving it forward runs what falls due on the
// way, in the order of the times they fall due, each seeing `now()` at its own time.
class FakeClock final : public Clock {
public:
    explicit FakeClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC));
    ~FakeClock() override;
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    QDateTime now() const override;
    [[nodiscard]] std::unique_ptr<ClockTimer> after(std::chrono::milliseconds delay,
                                                    std::function<void()> action,
                                                    Repeat repeat = Repeat::once) const override;

    // Moving backwards runs nothing.
    void set(const QDateTime& now);
    void advance(qint64 seconds) { advance(std::chrono::seconds(seconds)); }
    void advance(std::chrono::milliseconds by);
    // How many actions are scheduled and not yet cancelled.
    int pending() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};
