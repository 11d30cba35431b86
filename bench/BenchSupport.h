#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

// Seconds that `work` takes, the median of `rounds` runs: one slow run (a cold cache, a busy
// machine) does not move the figure.
inline double timeMedian(int rounds, const std::function<void()>& work) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}
