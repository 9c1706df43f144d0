#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace wall_engine {

/// Tells the service manager (systemd, through sd_notify) that the engine has started: its
/// settings are good and it can record heights. Does nothing when no service manager listens
/// (NOTIFY_SOCKET not set), as every notification here.
void notifyReady();

/// Sets the one line the service manager shows for the engine (`systemctl status`).
void notifyStatus(std::string_view line);

/// Tells the service manager's watchdog that the engine's loop still runs.
void notifyWatchdog();

/// How often the loop should tell the watchdog it runs: half of the watchdog's time limit, or
/// nothing when the service manager set up no watchdog for this process.
std::optional<std::chrono::microseconds> watchdogInterval();

}  // namespace wall_engine
