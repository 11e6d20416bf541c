// Google Benchmark cases report like the other benchmarks: wall-clock time, five
// repetitions, and only their median, minimum and maximum.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "spread.hpp"

namespace lumenbrook::bench {

// For BENCHMARK(...)->Apply(with_spread).
inline void with_spread(benchmark::internal::Benchmark* b) {
    b->UseRealTime()
        ->Repetitions(MIN_RUNS)
        ->ReportAggregatesOnly(true)
        ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::ranges::min_element(v); })
        ->ComputeStatistics("max", [](const std::vector<double>& v) { return *std::ranges::max_element(v); });
}

}  // namespace lumenbrook::bench
