#include "wall_engine/ServiceManager.hpp"

#include <cstdint>
#include <string>

#include <systemd/sd-daemon.h>

namespace wall_engine {

namespace {

// sd_notify sends nothing and returns 0 without NOTIFY_SOCKET; a failure to send (a socket that
// went away) must not stop the engine, so the result is not looked at.
void notify(const std::string& state) { static_cast<void>(::sd_notify(0, state.c_str())); }

}  // namespace

void notifyReady() { notify("READY=1"); }

void notifyStatus(std::string_view line) {
  // One line: the status must not carry a line break of its own into the notification.
  std::string state = "STATUS=";
  for (const char c : line) state += c == '\n' ? ' ' : c;
  notify(state);
}

void notifyWatchdog() { notify("WATCHDOG=1"); }

std::optional<std::chrono::microseconds> watchdogInterval() {
  std::uint64_t usec = 0;
  if (::sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::nullopt;
  return std::chrono::microseconds(usec / 2);
}

}  // namespace wall_engine
