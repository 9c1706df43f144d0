#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <string>

namespace bench_support {

/// The peak resident set size of this process in KiB (VmHWM: of this program image only, also in a
/// process made by fork and exec); -1 when it cannot be read.
inline long ownPeakKibibytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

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
