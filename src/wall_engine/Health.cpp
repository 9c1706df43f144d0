/*
 * Keeps the engine's health over its run and writes it out two ways: a one-line status and a
 * metrics text in Prometheus's exposition format. Passes and publishing steps report to
 * EngineHealth through passEnded and publishEnded, which keep the last pass and running totals;
 * statusLine and metricsText only read that state. readProcessFigures reads this process's CPU
 * time, memory, start time and open descriptors from /proc, and its descriptor limit, for the
 * process metrics. Exposition assembles each metric family's HELP and TYPE lines ahead of its
 * samples.
 */
#include "wall_engine/Health.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include <sys/resource.h>
#include <unistd.h>

#include "wall_engine/messages/MessageLine.hpp"

namespace wall_engine {

namespace {

// Twelve significant digits with %g: 0.25 gives "0.25", 1234567.5 gives "1234567.5", and a value
// as large as 1e15 switches to exponent form, "1e+15".
std::string number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.12g", value);
  return text;
}

std::string number(std::int64_t value) { return std::to_string(value); }

// One metric family: its help and type lines, then its samples.
class Exposition {
public:
  // Writes the "# HELP" and "# TYPE" lines of a family; it must come before that family's samples,
  // and it is written even when no sample follows.
  void family(std::string_view name, std::string_view type, std::string_view help) {
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    text_ += help;
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += ' ';
    text_ += type;
    text_ += '\n';
  }
  // One sample line, "name value" or "name{labels} value"; labels come already formatted, such as
  // guard="unreadable".
  void sample(std::string_view name, const std::string& value, std::string_view labels = {}) {
    text_ += name;
    if (!labels.empty()) {
      text_ += '{';
      text_ += labels;
      text_ += '}';
    }
    text_ += ' ';
    text_ += value;
    text_ += '\n';
  }
  // Moves the text out, so it is called once, after the last sample.
  std::string take() { return std::move(text_); }

private:
  std::string text_;
};

}  // namespace

std::optional<ProcessFigures> readProcessFigures() {
  std::ifstream statFile("/proc/self/stat");
  std::string stat;
  if (!std::getline(statFile, stat)) return std::nullopt;
  // The fields after the command name, which may hold blanks and parentheses itself.
  const std::size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  // Adding 2 skips the ')' and the blank after it, so field[k] is stat field k+3: utime (14) is
  // field[11] and rss (24) is field[21], the last one read.
  std::istringstream fields(stat.substr(nameEnd + 2));
  std::vector<std::string> field;
  for (std::string word; fields >> word;) field.push_back(word);
  // Field 3 (state) is field[0]; utime is field 14, stime 15, starttime 22, vsize 23, rss 24.
  if (field.size() < 22) return std::nullopt;
  // utime and stime count clock ticks and rss counts pages: at 100 ticks per second, 250 + 50
  // ticks give 3.0 CPU seconds.
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double pageSize = static_cast<double>(::sysconf(_SC_PAGESIZE));
  ProcessFigures figures;
  figures.cpuSeconds = (std::stod(field[11]) + std::stod(field[12])) / ticks;
  figures.virtualBytes = std::stod(field[20]);
  figures.residentBytes = std::stod(field[21]) * pageSize;
  // The start time counts ticks since boot; the boot time is in /proc/stat.
  std::ifstream systemStat("/proc/stat");
  for (std::string line; std::getline(systemStat, line);) {
    if (line.rfind("btime ", 0) == 0) {
      // btime is the boot time in seconds since the epoch; adding starttime ticks over the tick
      // rate gives the process start, e.g. btime 1000 and 500 ticks at 100 per second give 1005.
      // Without a btime line, startTime stays 0.
      figures.startTime = std::stod(line.substr(6)) + std::stod(field[19]) / ticks;
      break;
    }
  }
  // The error_code forms keep the count from throwing: an error opening or advancing the directory
  // stops the count where it is.
  std::error_code ec;
  double open = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++open;
  figures.openDescriptors = open;
  struct rlimit limit {};
  // The soft limit is taken; if getrlimit fails, maxDescriptors stays 0.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) figures.maxDescriptors = static_cast<double>(limit.rlim_cur);
  return figures;
}

void EngineHealth::passEnded(const PassSummary& pass) {
  // last_ is replaced by the newest pass, while the counters below add up over the whole run.
  last_ = pass;
  ++passes_;
  linesWritten_ += pass.linesWritten;
  unreadable_ += pass.unreadable;
  takenDown_ += pass.takenDown;
  overBound_ += pass.overBound;
}

void EngineHealth::publishEnded(bool succeeded, std::int64_t when) {
  // A success records its time and ends any failing run. A failure is counted and sets
  // failingSince_ only if not set yet, so failures at 100 and 200 leave it at 100 until a success
  // clears it.
  if (succeeded) {
    lastSuccess_ = when;
    failingSince_.reset();
    return;
  }
  ++publishFailures_;
  if (!failingSince_) failingSince_ = when;
}

std::string EngineHealth::statusLine() const {
  std::string line;
  if (last_) {
    // Frontier 1050 and height 1000 give "behind by 50"; the singular "message line" is used only
    // for exactly 1.
    line = "height " + std::to_string(last_->handled) + ", behind by " +
           std::to_string(last_->frontier - last_->handled) + ", " + std::to_string(last_->linesWritten) +
           (last_->linesWritten == 1 ? " message line" : " message lines") + " this pass; ";
  }
  // The publishing part is always added, so before any pass the status holds only that part.
  if (failingSince_) {
    line += "publishing failing since " + utcTimeText(*failingSince_) + " UTC";
    if (lastSuccess_) line += ", last success " + utcTimeText(*lastSuccess_) + " UTC";
  } else if (lastSuccess_) {
    line += "last publish " + utcTimeText(*lastSuccess_) + " UTC";
  } else {
    line += "nothing published yet";
  }
  return line;
}

std::string EngineHealth::metricsText(std::int64_t now, const std::optional<ProcessFigures>& process) const {
  Exposition out;
  // Height, frontier, lag and duration are left out entirely until a first pass has ended.
  if (last_) {
    out.family("wall_engine_height", "gauge",
               "Height of the newest momentum the engine handled (recorded in its progress file).");
    out.sample("wall_engine_height", number(last_->handled));
    out.family("wall_engine_node_frontier", "gauge", "Height of the node's newest momentum at the last pass.");
    out.sample("wall_engine_node_frontier", number(last_->frontier));
    out.family("wall_engine_momentums_behind", "gauge", "Momentums the node has that the engine has not handled.");
    out.sample("wall_engine_momentums_behind", number(last_->frontier - last_->handled));
    out.family("wall_engine_pass_duration_seconds", "gauge", "How long the last pass took, its pause not counted.");
    out.sample("wall_engine_pass_duration_seconds", number(last_->seconds));
  }
  out.family("wall_engine_passes_total", "counter", "Passes of the poll cycle since the engine started.");
  out.sample("wall_engine_passes_total", number(passes_));
  out.family("wall_engine_message_lines_written_total", "counter",
             "Message lines put on the wall since the engine started.");
  out.sample("wall_engine_message_lines_written_total", number(linesWritten_));
  out.family("wall_engine_messages_refused_total", "counter",
             "Wall messages left off the wall since the engine started, by the guard that refused them.");
  out.sample("wall_engine_messages_refused_total", number(unreadable_), "guard=\"unreadable\"");
  out.sample("wall_engine_messages_refused_total", number(takenDown_), "guard=\"taken_down\"");
  out.sample("wall_engine_messages_refused_total", number(overBound_), "guard=\"sender_bound\"");
  out.family("wall_engine_publish_failures_total", "counter",
             "Publishing steps (build, commit, push) that did not succeed since the engine started.");
  out.sample("wall_engine_publish_failures_total", number(publishFailures_));
  out.family("wall_engine_publish_failing", "gauge", "1 while the last publishing step did not succeed, else 0.");
  out.sample("wall_engine_publish_failing", failingSince_ ? "1" : "0");
  out.family("wall_engine_last_publish_success_timestamp_seconds", "gauge",
             "When a publishing step last succeeded, in seconds since 1970-01-01 UTC.");
  if (lastSuccess_) out.sample("wall_engine_last_publish_success_timestamp_seconds", number(*lastSuccess_));
  out.family("wall_engine_seconds_since_last_publish", "gauge",
             "Seconds from the last successful publishing step to when this file was written.");
  // Clamped at 0, so a clock set back before the last success does not show a negative age.
  if (lastSuccess_) out.sample("wall_engine_seconds_since_last_publish", number(std::max<std::int64_t>(0, now - *lastSuccess_)));
  out.family("wall_engine_node_reconnects_total", "counter",
             "Connections to the node that came up after the first one since the engine started.");
  // The first connection is not a reconnect: 3 connections give 2, and 0 connections give 0 rather
  // than -1.
  out.sample("wall_engine_node_reconnects_total", number(std::max<std::int64_t>(0, connections_ - 1)));
  // The process metrics appear only when readProcessFigures could read the figures.
  if (process) {
    out.family("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
    out.sample("process_cpu_seconds_total", number(process->cpuSeconds));
    out.family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    out.sample("process_resident_memory_bytes", number(process->residentBytes));
    out.family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
    out.sample("process_virtual_memory_bytes", number(process->virtualBytes));
    out.family("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.");
    out.sample("process_start_time_seconds", number(process->startTime));
    out.family("process_open_fds", "gauge", "Number of open file descriptors.");
    out.sample("process_open_fds", number(process->openDescriptors));
    out.family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
    out.sample("process_max_fds", number(process->maxDescriptors));
  }
  return out.take();
}

}  // namespace wall_engine
