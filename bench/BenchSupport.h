#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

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
