#pragma once

// Order statistics of repeated timings, shared by the timed benchmark tools.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <vector>

namespace keltrin::bench {

using Clock = std::chrono::steady_clock;

inline double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The value below which `fraction` of the samples lie (nearest rank); `values` must not be empty.
inline double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * double(values.size())));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

struct Spread {
  double min = 0;
  double median = 0;
  double max = 0;
};

inline Spread spread(const std::vector<double>& values) {
  return {*std::min_element(values.begin(), values.end()), percentile(values, 0.5),
          *std::max_element(values.begin(), values.end())};
}

}  // namespace keltrin::bench
