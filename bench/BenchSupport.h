#pragma once

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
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

// Each side measured in turn, A B C A B C …, `rounds` times each, so that a busy stretch of the
// machine falls on all alike; the median of each side, in the order given. Each call gives the seconds
// of one run of its side: a side that sets up before its timed part (or tears down after it) keeps that
// out of its figure.
inline std::vector<double> alternateEach(int rounds, const std::vector<std::function<double()>>& sides) {
    std::vector<std::vector<double>> times(sides.size());
    for (int i = 0; i < rounds; ++i)
        for (std::size_t side = 0; side < sides.size(); ++side)
            times[side].push_back(sides[side]());
    std::vector<double> medians;
    for (const std::vector<double>& side : times)
        medians.push_back(median(side));
    return medians;
}

// Two sides measured in turn, A B A B …, as alternateEach.
inline Sides alternateMeasured(int rounds, const std::function<double()>& a,
                               const std::function<double()>& b) {
    const std::vector<double> medians = alternateEach(rounds, {a, b});
    return {medians[0], medians[1]};
}

// The seconds of each whole run of `a` and `b`, in turn, the median of `rounds` runs each.
inline Sides alternate(int rounds, const std::function<void()>& a, const std::function<void()>& b) {
    return alternateMeasured(
        rounds, [&] { return timeOnce(a); }, [&] { return timeOnce(b); });
}

// Figures whose target was missed so far in this process.
inline int missedTargets = 0;

// Prints one figure's line with its verdict at the end, ": met" or ": NOT MET", and counts a miss, so
// that the benchmark's exit status (benchExit) tells a missed target from a met one.
[[gnu::format(printf, 2, 3)]] inline bool figure(bool met, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::printf(": %s\n", met ? "met" : "NOT MET");
    std::fflush(stdout);
    if (!met) ++missedTargets;
    return met;
}

// The exit status of a benchmark that ran to its end: 2 when a figure missed its target (1 stays for
// a benchmark that could not run).
inline int benchExit() {
    return missedTargets > 0 ? 2 : 0;
}
