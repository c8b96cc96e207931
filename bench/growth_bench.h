#pragma once

// What the benches share that measure how a load grows with its input: the same kind of input
// at two sizes eight times apart, loaded in interleaved runs, each size's wall and processor
// time printed as min/median/max with the ratio of the processor minima (about 8 when the load
// is linear in its input, about 64 when it is quadratic).

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "bench/bench_stats.h"

namespace keltrin::bench {

inline constexpr int kGrowthRatio = 8;

// The time this thread has run, unlike the wall clock not stretched by other work on the machine.
inline double threadCpuMillis() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Memory freed by one run stays with the process for the next: otherwise every run pays the
// kernel again for fresh pages, a cost that grows with the size of the heap rather than with the
// work, and the growth of the work is what is measured.
inline void keepFreedMemory() {
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, 256 << 20);
#endif
}

// Runs `load(size)` for the small (0) and the large (1) input in `runs` interleaved turns and
// prints the figures under `name`, each size described by `sizes`. Nothing when a load failed;
// otherwise whether the growth stayed within twice the linear one.
inline std::optional<bool> measureGrowth(const char* name, const std::pair<long long, const char*> sizes[2], int runs,
                                         const std::function<bool(int size)>& load) {
  std::vector<double> wall[2];
  std::vector<double> cpu[2];
  for (int run = 0; run < runs; ++run) {
    for (int size = 0; size < 2; ++size) {
      const Clock::time_point start = Clock::now();
      const double cpuStart = threadCpuMillis();
      if (!load(size)) return std::nullopt;
      cpu[size].push_back(threadCpuMillis() - cpuStart);
      wall[size].push_back(millisSince(start));
    }
  }
  std::printf("%s\n", name);
  for (int size = 0; size < 2; ++size) {
    for (const auto& [what, values] : {std::pair{"wall", &wall[size]}, std::pair{"cpu ", &cpu[size]}}) {
      const auto [min, median, max] = spread(*values);
      std::printf("  %9lld %s, %s: min %9.2f ms  median %9.2f ms  max %9.2f ms\n", sizes[size].first, sizes[size].second,
                  what, min, median, max);
    }
  }
  const double ratio = spread(cpu[1]).min / spread(cpu[0]).min;
  std::printf("  cpu min ratio %.1f for %dx the input (linear: about %d)\n", ratio, kGrowthRatio, kGrowthRatio);
  return ratio <= 2.0 * kGrowthRatio;
}

}  // namespace keltrin::bench
