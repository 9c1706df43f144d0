#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace wall_engine {

/// The engine's settings. Ten of them can be set from the environment at start (see
/// loadSettings); the others are fixed.
struct EngineSettings {
  std::string nodeUrl = "ws://127.0.0.1:35998";
  std::string nodeCaFile;  // PEM file of the certificates trusted for wss://; empty: the system's
  std::string siteDirectory = "/var/lib/wall-engine/site/";  // absolute, ends with "/"
  std::string wallFileName = "wall.html";
  std::string jekyll = "jekyll";
  std::string progressFileName = "lastMomentum.txt";
  std::string takedownFileName = "takedowns.txt";  // the take-down list, beside the progress file
  std::int64_t pageSize = 200;
  std::int64_t catchUpThreshold = 200;
  std::int64_t sleepSeconds = 120;
  std::string explorerTransactionUrl = "https://explorer.zenon.network/transaction/";
  std::string wallMarker = "<div class=\"excerpt\">";
  std::int64_t publishTimeoutSeconds = 900;  // time limit of each build and git command
  std::int64_t requestTimeoutSeconds = 300;  // time limit of each node request
  std::int64_t maxLinesPerSender = 0;        // message lines of one sender in a pass; 0: no bound
  std::int64_t maxMessageLength = 0;         // characters of a message text shown; 0: no bound
  // The wall-tool program that git runs to merge the wall page (not from the environment: the
  // engine finds the one installed beside it).
  std::string wallTool = "wall-tool";
};

/// Reads the environment variables WALL_NODE_URL, WALL_NODE_CA_FILE, WALL_SITE_DIRECTORY,
/// WALL_JEKYLL, WALL_EXPLORER_URL, WALL_SLEEP_SECONDS, WALL_PUBLISH_TIMEOUT,
/// WALL_REQUEST_TIMEOUT, WALL_MAX_LINES_PER_SENDER and WALL_MAX_MESSAGE_LENGTH through `getenv`
/// (absent: the default stays). Throws SettingsError naming
/// the variable and the value when a value is malformed; the file WALL_NODE_CA_FILE names must be
/// readable and hold at least one PEM certificate.
EngineSettings loadSettings(const std::function<std::optional<std::string>(const char*)>& getenv);

}  // namespace wall_engine
