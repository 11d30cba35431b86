#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

// Rounds of each side of a comparison: short cases many, so that one busy moment cannot decide a
// verdict; long ones (a minute and more for both sides) fewer.
inline constexpr int kShortRounds = 21;
inline constexpr int kLongRounds = 5;

// The middle value (the upper middle one for an even count).
inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Seconds that one run of `work` takes.
inline double timeOnce(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Seconds that `work` takes, the median of `rounds` runs: one slow run (a cold cache, a busy
// machine) does not move the figure.
inline double timeMedian(int rounds, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i)
        times.push_back(timeOnce(work));
    return median(times);
}

// The two sides of a comparison, the median of each.
struct Sides {
    double a = 0;
    double b = 0;
    double ratio() const { return a / b; }
};

// Each side measured in turn, A B A B …, `rounds` times each, so that a busy stretch of the machine
// falls on both alike. Each call gives the seconds of one run of its side: a side that sets up
// before its timed part (or tears down after it) keeps that out of its figure.
inline Sides alternateMeasured(int rounds, const std::function<double()>& a,
                               const std::function<double()>& b) {
    std::vector<double> as;
    std::vector<double> bs;
    for (int i = 0; i < rounds; ++i) {
        as.push_back(a());
        bs.push_back(b());
    }
    return {median(as), median(bs)};
}

// The seconds of each whole run of `a` and `b`, in turn, the median of `rounds` runs each.
inline Sides alternate(int rounds, const std::function<void()>& a, const std::function<void()>& b) {
    return alternateMeasured(
        rounds, [&] { return timeOnce(a); }, [&] { return timeOnce(b); });
}
