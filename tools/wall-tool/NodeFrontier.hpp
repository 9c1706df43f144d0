#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace wall_tool {

/// The node's answer to the frontier query, or why there is none.
struct NodeFrontier {
  bool answered = false;
  std::int64_t height = 0;
  std::int64_t timestamp = 0;
  /// Not answered: the reason, naming the URL or the query.
  std::string failure;
};

/// Connects to the node at `url` once (the client's own 5 s limit), sends
/// "ledger.getFrontierMomentum", waits for the answer at most `limit`, and closes the connection.
NodeFrontier queryFrontier(const std::string& url, std::chrono::seconds limit);

}  // namespace wall_tool
