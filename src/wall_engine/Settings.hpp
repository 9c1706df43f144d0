#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace wall_engine {

/// The engine's settings. Six of them can be set from the environment at start (see
/// loadSettings); the others are fixed.
struct EngineSettings {
  std::string nodeUrl = "ws://127.0.0.1:35998";
  std::string nodeCaFile;  // PEM file of the certificates trusted for wss://; empty: the system's
  std::string siteDirectory = "/var/lib/wall-engine/site/";  // absolute, ends with "/"
  std::string wallFileName = "wall.html";
  std::string jekyll = "jekyll";
  std::string progressFileName = "lastMomentum.txt";
  std::int64_t pageSize = 200;
  std::int64_t catchUpThreshold = 200;
  std::int64_t sleepSeconds = 120;
  std::string explorerTransactionUrl = "https://explorer.zenon.network/transaction/";
  std::string wallMarker = "<div class=\"excerpt\">";
};

/// Reads the environment variables WALL_NODE_URL, WALL_NODE_CA_FILE, WALL_SITE_DIRECTORY,
/// WALL_JEKYLL, WALL_EXPLORER_URL and WALL_SLEEP_SECONDS through `getenv` (absent: the default
/// stays). Throws SettingsError naming the variable and the value when a value is malformed; the
/// file WALL_NODE_CA_FILE names must be readable and hold at least one PEM certificate.
EngineSettings loadSettings(const std::function<std::optional<std::string>(const char*)>& getenv);

}  // namespace wall_engine
