// The figures every benchmark reports: the median of at least five timed runs,
// with the fastest and the slowest beside it, so a reader can see how far the
// machine's load moved them.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace lumenbrook::bench {

inline constexpr int MIN_RUNS = 5;

struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

inline Spread spread_of(std::vector<double> values) {
    if (values.empty()) return {};
    std::ranges::sort(values);
    const std::size_t n = values.size();
    double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return {median, values.front(), values.back()};
}

// "12.34 ms (min 11.90, max 13.02)", with the unit and precision of the caller.
inline std::string describe(const Spread& s, const char* unit, int decimals = 2) {
    char text[128];
    std::snprintf(text, sizeof text, "%.*f %s (min %.*f, max %.*f)", decimals, s.median, unit, decimals, s.min,
                  decimals, s.max);
    return text;
}

// Wall-clock milliseconds of each of `runs` calls of `work`.
template <class Work>
std::vector<double> time_runs_ms(Work&& work, int runs) {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(runs));
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return times;
}

}  // namespace lumenbrook::bench
