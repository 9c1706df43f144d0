#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>

namespace bench_support {

/// CPU seconds used by this process so far.
inline double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

/// Wall-clock and CPU seconds of one run of some work; keepBest keeps the smaller of each.
struct Timing {
  double wall = 1e9;
  double cpu = 1e9;
  void keepBest(const Timing& other) {
    wall = std::min(wall, other.wall);
    cpu = std::min(cpu, other.cpu);
  }
};

/// Runs `work` once and measures it.
template <typename Work>
Timing timed(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  const double cpuStart = cpuSeconds();
  work();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          cpuSeconds() - cpuStart};
}

}  // namespace bench_support
