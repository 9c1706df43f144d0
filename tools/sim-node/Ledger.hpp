#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim_node {

/// Time stamp of the momentum at height 0: 2023-01-01 00:00:00 UTC. Momentum h has the time stamp
/// genesisTimestamp + momentumSpacing * h.
inline constexpr std::int64_t genesisTimestamp = 1672531200;
inline constexpr std::int64_t momentumSpacing = 10;

/// A wall message as the engine reads it from a block: the block's hash, the confirming
/// momentum's time stamp, the message text (UTF-8) and the sender's address.
struct WallMessage {
  std::int64_t height = 0;
  std::string hash;
  std::int64_t time = 0;
  std::string text;
  std::string sender;
};

/// A deterministic ledger: every momentum and account block follows from the seed and the height
/// alone, so any height can be served without generating the ones before it.
class Ledger {
 public:
  /// `maxBlocks` is the largest number of account blocks in one momentum (0 to 100); every wall
  /// message text ends in `messagePadding` filler characters (for tests that need many bytes of
  /// message lines; at most 8192).
  Ledger(std::uint64_t seed, int maxBlocks, int messagePadding = 0);

  /// Appends the JSON object of the momentum at `height` (the shape "ledger.getFrontierMomentum" has).
  void appendMomentum(std::string& out, std::int64_t height) const;

  /// Appends the JSON object of the detailed momentum at `height`; `frontier` gives the blocks'
  /// number of confirmations.
  void appendDetailedMomentum(std::string& out, std::int64_t height, std::int64_t frontier) const;

  /// The wall messages that momentum `height` holds, in block order. Blocks whose data cannot be
  /// read as a message ("Z", "ZW", no confirmation detail) and blocks that are no messages are left out.
  std::vector<WallMessage> wallMessages(std::int64_t height) const;

 private:
  std::uint64_t seed_;
  int maxBlocks_;
  std::string padding_;
};

}  // namespace sim_node
