#pragma once

// Helpers shared by the tests that run the real engine binary against the simulated node.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/json.hpp>

#include "support/SimNodeProcess.hpp"

namespace engine_run {

/// The explorer prefix the engine uses when WALL_EXPLORER_URL is not set.
inline constexpr std::string_view explorerPrefix = "https://explorer.zenon.network/transaction/";

/// One wall message of the simulated ledger, as `sim-node --messages` lists it.
struct LedgerMessage {
  std::int64_t height = 0;
  std::string hash;
  std::int64_t time = 0;
  std::string text;
  std::string sender;
};

/// The wall messages of heights `from`..`to` of the simulated ledger with `maxBlocks` blocks per
/// momentum at most (seed 1) and the ledger switches `ledgerArguments`, in ledger order.
inline std::vector<LedgerMessage> ledgerMessages(std::int64_t from, std::int64_t to, int maxBlocks,
                                                 const std::vector<std::string>& ledgerArguments = {}) {
  std::vector<LedgerMessage> messages;
  if (from > to) return messages;
  std::vector<std::string> arguments{"--messages", std::to_string(from), std::to_string(to), "--max-blocks",
                                     std::to_string(maxBlocks)};
  arguments.insert(arguments.end(), ledgerArguments.begin(), ledgerArguments.end());
  const std::string lines = test_support::runSimNode(arguments);
  std::size_t start = 0;
  while (start < lines.size()) {
    const std::size_t end = lines.find('\n', start);
    const boost::json::object object = boost::json::parse(lines.substr(start, end - start)).as_object();
    messages.push_back(LedgerMessage{object.at("height").as_int64(), std::string(object.at("hash").as_string()),
                                     object.at("time").as_int64(), std::string(object.at("text").as_string()),
                                     std::string(object.at("sender").as_string())});
    start = end == std::string::npos ? lines.size() : end + 1;
  }
  return messages;
}

/// The block hashes of the explorer links in `page`, in the order they stand.
inline std::vector<std::string> explorerHashes(std::string_view page) {
  const std::string prefix = "<a href=\"" + std::string(explorerPrefix);
  std::vector<std::string> hashes;
  for (std::size_t at = page.find(prefix); at != std::string_view::npos; at = page.find(prefix, at + 1)) {
    const std::size_t begin = at + prefix.size();
    hashes.emplace_back(page.substr(begin, page.find('"', begin) - begin));
  }
  return hashes;
}

/// How often `needle` occurs in `text`.
inline std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

/// "YYYY-MM-DD HH:MM:SS" of `seconds` since the epoch in UTC (a test-side conversion).
inline std::string utcText(std::int64_t seconds) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  ::gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

/// Whether process `pid` still runs (one that has exited and waits to be reaped does not).
inline bool processRuns(std::int64_t pid) {
  std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (file == nullptr) return false;
  char buffer[1024];
  const std::size_t size = std::fread(buffer, 1, sizeof buffer, file);
  std::fclose(file);
  const std::string_view stat(buffer, size);
  const std::size_t commEnd = stat.rfind(')');
  return commEnd != std::string_view::npos && commEnd + 2 < stat.size() && stat[commEnd + 2] != 'Z' &&
         stat[commEnd + 2] != 'X';
}

/// Polls `condition` until it holds or `timeout` has passed; yields whether it held.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace engine_run
