// Cost of HtmlSanitizer on the hostile message shapes of support/HostileShapes.hpp against plain
// text of the same size, in one run, in the line form that the engine's message lines carry
// (sanitizeForLine). For each shape it prints, at 16 KiB: the time per message over plain text's,
// the sanitised text's bytes over the input's, the peak resident set size of a process that
// sanitises that one message over plain text's; then the time at 32 KiB over 16 KiB and at 64 KiB
// over 32 KiB (about 2 when the cost is linear in the input), and whether the text is the message
// as escaped text.
// Each figure comes from a fresh process (this program again, with --measure) with a memory and
// CPU limit, so that a shape that blows up shows as "failed" instead of taking the machine down.
// The machine may be shared: that process times the shape and plain text of the same size in
// alternate rounds and keeps the best of each, so that their ratio sees the same load; the size
// ratios compare those time ratios (plain text's own time is linear: see its row).
// Usage: sanitizer-shapes-bench [rounds]   (rounds of timing per figure, best kept; default 3)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/BenchTiming.hpp"
#include "support/HostileShapes.hpp"
#include "wall_engine/messages/HtmlSanitizer.hpp"
#include "wall_engine/messages/detail/SanitizerPasses.hpp"

namespace {

namespace fs = std::filesystem;

// A child's limits: the 20 MB line took 828 MB at 16 KiB before the parser's work was
// bounded, and grows with the square of the size.
constexpr long childMemoryKibibytes = 2L * 1024 * 1024;
constexpr long childCpuSeconds = 120;

constexpr std::size_t kibibyte = 1024;

struct Figures {
  double seconds = -1;  // CPU seconds per message, best of the rounds
  double plainSeconds = -1;  // the same for plain text of the same size
  std::size_t inputBytes = 0;
  std::size_t outputBytes = 0;
  long peakKibibytes = -1;
  bool escaped = false;
  bool ok() const { return seconds >= 0; }
};

// CPU seconds per sanitised message, over enough calls for the clock's resolution not to matter.
double secondsPerMessage(const wall_engine::HtmlSanitizer& sanitizer, const std::string& message) {
  int calls = 0;
  const bench_support::Timing timing = bench_support::timed([&] {
    const double start = bench_support::cpuSeconds();
    do {
      std::string line = sanitizer.sanitizeForLine(message);
      ++calls;
    } while (bench_support::cpuSeconds() - start < 0.02);
  });
  return timing.cpu / calls;
}

// The child: sanitises the shape's message of `bytes` bytes, prints its figures and the time of
// plain text of the same size.
int measure(std::size_t shape, std::size_t bytes, int rounds) {
  const std::string message = bench_support::hostileShapes().at(shape).make(bytes);
  const std::string plain = bench_support::hostileShapes().at(0).make(bytes);
  const wall_engine::HtmlSanitizer sanitizer;
  const std::string line = sanitizer.sanitizeForLine(message);
  const long peak = bench_support::ownPeakKibibytes();
  double best = 1e9;
  double bestPlain = 1e9;
  for (int round = 0; round < rounds; ++round) {
    best = std::min(best, secondsPerMessage(sanitizer, message));
    bestPlain = std::min(bestPlain, secondsPerMessage(sanitizer, plain));
  }
  const bool escaped = line == wall_engine::detail::escapedMessage(message, wall_engine::detail::SanitizedForm::line);
  std::printf("%.9f %.9f %zu %zu %ld %d\n", best, bestPlain, message.size(), line.size(), peak, escaped ? 1 : 0);
  return 0;
}

Figures measured(std::size_t shape, std::size_t bytes, int rounds) {
  const std::string command = "ulimit -v " + std::to_string(childMemoryKibibytes) + "; ulimit -t " +
                              std::to_string(childCpuSeconds) + "; " + fs::read_symlink("/proc/self/exe").string() +
                              " --measure " + std::to_string(shape) + " " + std::to_string(bytes) + " " +
                              std::to_string(rounds) + " 2>/dev/null";
  Figures figures;
  FILE* child = ::popen(command.c_str(), "r");
  if (child == nullptr) return figures;
  int escaped = 0;
  if (std::fscanf(child, "%lf %lf %zu %zu %ld %d", &figures.seconds, &figures.plainSeconds, &figures.inputBytes,
                  &figures.outputBytes, &figures.peakKibibytes, &escaped) != 6)
    figures.seconds = -1;
  figures.escaped = escaped != 0;
  if (::pclose(child) != 0) figures.seconds = -1;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--measure")
    return measure(std::strtoul(argv[2], nullptr, 10), std::strtoul(argv[3], nullptr, 10), std::atoi(argv[4]));
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const auto& shapes = bench_support::hostileShapes();
  const Figures plain = measured(0, 16 * kibibyte, rounds);
  if (!plain.ok()) {
    std::fprintf(stderr, "sanitizer-shapes-bench: plain text failed\n");
    return 1;
  }
  std::printf("plain text, 16 KiB: %.1f us per message, peak %ld KiB\n", plain.seconds * 1e6, plain.peakKibibytes);
  std::printf("%-38s %9s %8s %10s %7s %7s %7s  %s\n", "shape (16 KiB)", "time x", "out x", "peak KiB",
              "peak x", "32/16", "64/32", "escaped");
  for (std::size_t shape = 0; shape < shapes.size(); ++shape) {
    const Figures at16 = measured(shape, 16 * kibibyte, rounds);
    if (!at16.ok()) {
      std::printf("%-38s failed (over %ld MiB or %ld s)\n", std::string(shapes[shape].name).c_str(),
                  childMemoryKibibytes / 1024, childCpuSeconds);
      std::fflush(stdout);
      continue;
    }
    const Figures at32 = measured(shape, 32 * kibibyte, rounds);
    const Figures at64 = at32.ok() ? measured(shape, 64 * kibibyte, rounds) : Figures{};
    // The shape's time over plain text's, measured together.
    const auto timeRatio = [](const Figures& figures) { return figures.seconds / figures.plainSeconds; };
    const auto ratio = [&](const Figures& over, const Figures& under) {
      if (!over.ok() || !under.ok()) return -1.0;
      if (shape == 0) return over.seconds / under.seconds;
      return static_cast<double>(over.inputBytes) / static_cast<double>(under.inputBytes) * timeRatio(over) /
             timeRatio(under);
    };
    std::printf("%-38s %9.1f %8.2f %10ld %7.2f %7.2f %7.2f  %s\n", std::string(shapes[shape].name).c_str(),
                timeRatio(at16), static_cast<double>(at16.outputBytes) / static_cast<double>(at16.inputBytes),
                at16.peakKibibytes, static_cast<double>(at16.peakKibibytes) / static_cast<double>(plain.peakKibibytes),
                ratio(at32, at16), ratio(at64, at32), at16.escaped ? "yes" : "no");
    std::fflush(stdout);
  }
  return 0;
}
