#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Ledger.hpp"

namespace sim_node {

/// A page of "ledger.getDetailedMomentumsByHeight" answered wrong around one height.
struct BadPage {
  enum class Kind {
    shortPage,  // the list ends before the height
    gap,        // the height is left out
    swap,       // the height and the next one (the one before at the end of the page) change places
  };
  Kind kind = Kind::shortPage;
  std::int64_t height = 0;
};

/// What the simulated node serves and how it misbehaves.
struct NodeOptions {
  std::uint64_t seed = 1;
  int maxBlocks = 6;
  std::int64_t startHeight = 1000;
  std::optional<std::string> errorOn;     // answer this method with a JSON-RPC error
  bool errorOnce = false;                 // only the first call of errorOn fails
  std::optional<std::int64_t> dropAfter;  // drop the connection on this request (counted from 1)
  std::string requestLog;                 // file that gets one line per request; empty: none
  int messagePadding = 0;                 // filler characters at the end of every wall message

  // Faults of a node that lags behind, answers wrong pages or does not answer.
  std::optional<BadPage> badPage;            // the first page that covers its height is wrong
  std::int64_t advanceOnFrontier = 0;        // the frontier grows by this after each frontier query
  std::optional<std::string> noAnswerOn;     // requests of this method are never answered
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
  // Applies the bad page switch to the heights of a page, once.
  void spoilPage(std::vector<std::int64_t>& heights);

  NodeOptions options_;
  Ledger ledger_;
  std::int64_t frontier_;
  std::int64_t requests_ = 0;
  bool dropped_ = false;
  bool failedOnce_ = false;
  bool badPageServed_ = false;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> log_{nullptr, &std::fclose};
};

}  // namespace sim_node
