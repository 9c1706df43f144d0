#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Ledger.hpp"

namespace sim_node {

/// What the simulated node serves and how it misbehaves.
struct NodeOptions {
  std::uint64_t seed = 1;
  int maxBlocks = 6;
  std::int64_t startHeight = 1000;
  std::optional<std::string> errorOn;     // answer this method with a JSON-RPC error
  bool errorOnce = false;                 // only the first call of errorOn fails
  std::optional<std::int64_t> dropAfter;  // drop the connection on this request (counted from 1)
  std::string requestLog;                 // file that gets one line per request; empty: none
};

/// The node's answer to one incoming message: a text to send back (none for a notification),
/// or the order to drop the connection without answering.
struct Reply {
  std::optional<std::string> text;
  bool drop = false;
};

/// The JSON-RPC 2.0 side of the simulated node: "ledger.getFrontierMomentum" and
/// "ledger.getDetailedMomentumsByHeight" over a Ledger whose frontier can advance.
class RpcNode {
 public:
  /// Throws std::runtime_error naming the file when the request log cannot be opened.
  explicit RpcNode(NodeOptions options);

  /// Handles one text message from a client.
  Reply handle(std::string_view message);

  /// Adds one momentum on top of the frontier.
  void advanceFrontier() { ++frontier_; }

  std::int64_t frontier() const { return frontier_; }

 private:
  void logLine(const std::string& line);

  NodeOptions options_;
  Ledger ledger_;
  std::int64_t frontier_;
  std::int64_t requests_ = 0;
  bool dropped_ = false;
  bool failedOnce_ = false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> log_{nullptr, &std::fclose};
};

}  // namespace sim_node
