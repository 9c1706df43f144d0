#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace wall_engine {

/// What one pass of the cycle did, as the operator's status and metrics show it.
struct PassSummary {
  std::int64_t frontier = 0;     // the node's newest momentum
  std::int64_t handled = 0;      // the height recorded at the end of the pass
  std::int64_t linesWritten = 0;  // message lines this pass put on the wall
  std::int64_t unreadable = 0;   // wall messages the block guard could not read or render
  std::int64_t takenDown = 0;    // messages left off for the take-down list
  std::int64_t overBound = 0;    // messages left off for their sender's bound
  double seconds = 0;            // how long the pass took, its pause not counted
};

/// Counters and states of a process's resources, for the standard process metrics.
struct ProcessFigures {
  double cpuSeconds = 0;
  double residentBytes = 0;
  double virtualBytes = 0;
  double startTime = 0;  // seconds since 1970-01-01 00:00:00 UTC
  double openDescriptors = 0;
  double maxDescriptors = 0;
};

/// The figures of this process from /proc and its limits; nothing when they cannot be read.
std::optional<ProcessFigures> readProcessFigures();

/// The engine's health over its run: the last pass, totals since the start, and how publishing
/// goes. Feeds the service manager's status line and the metrics file.
class EngineHealth {
public:
  /// Takes the summary of a pass that ended.
  void passEnded(const PassSummary& pass);
  /// Takes the outcome of a publishing step that ended at `when` (seconds since the epoch).
  void publishEnded(bool succeeded, std::int64_t when);
  /// Takes how many connections to the node came up so far.
  void setConnectionsMade(std::int64_t connections) { connections_ = connections; }

  /// One short line: "height H, behind by B, N message lines this pass; " and the last publish
  /// ("last publish 2026-12-17 21:04:10 UTC"), or since when it fails ("publishing failing since
  /// …, last success …"), or "nothing published yet".
  std::string statusLine() const;

  /// The metrics in Prometheus's text format (version 0.0.4), at `now` (seconds since the epoch),
  /// with the process's figures when given.
  std::string metricsText(std::int64_t now, const std::optional<ProcessFigures>& process) const;

private:
  std::optional<PassSummary> last_;
  std::int64_t passes_ = 0;
  std::int64_t linesWritten_ = 0;
  std::int64_t unreadable_ = 0;
  std::int64_t takenDown_ = 0;
  std::int64_t overBound_ = 0;
  std::int64_t publishFailures_ = 0;
  std::optional<std::int64_t> lastSuccess_;
  std::optional<std::int64_t> failingSince_;
  std::int64_t connections_ = 0;
};

}  // namespace wall_engine
