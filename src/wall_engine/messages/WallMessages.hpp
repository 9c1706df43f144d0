#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <map>

#include "node/Records.hpp"
#include "wall_engine/Settings.hpp"
#include "wall_engine/messages/TakedownList.hpp"

namespace wall_engine {

/// The data text of a block's data bytes, one code point per character: the UTF-8 decoding when
/// the bytes are valid UTF-8 (shortest forms only, no surrogates, at most U+10FFFF), otherwise one
/// character per byte, U+0000 to U+00FF.
std::u32string dataText(std::span<const std::uint8_t> data);

/// The WallMessage record text for a block hash text, a timestamp and a message text (UTF-8):
/// `{ "hash": "…", "time": "…", "data": "…" }`, each value escaped as the content of a JSON string
/// (quotation mark, backslash and U+0000 to U+001F escaped, every other character unchanged).
std::string wallMessageRecord(std::string_view hash, std::int64_t time, std::string_view text);

/// What a pass lets onto the wall: no message of a block or a sender on the take-down list, at
/// most `maxLinesPerSender` message lines of one sender in the pass (0: no bound), message texts of
/// at most `maxMessageLength` characters (0: no bound; a longer one is cut at a character and
/// marked). Keeps the count of each sender's lines over the pages of one pass.
class MessageGate {
public:
  MessageGate(const TakedownList& takedowns, std::int64_t maxLinesPerSender, std::int64_t maxMessageLength);

  /// Whether the message of the block `hash` (lower-case hash text) from `sender` (address text)
  /// is taken down: true, after the line "Not put on the wall (taken down): block " + hash, for a
  /// listed block or sender.
  bool takesDown(std::string_view hash, std::string_view sender);

  /// Whether one more line of `sender` stays within its bound in this pass (and counts it); false,
  /// silently counted for the pass's report, when it does not.
  bool admitsAnotherLine(std::string_view sender);

  /// The longest message text shown, in characters; 0: no bound.
  std::int64_t maxMessageLength() const { return maxMessageLength_; }

  /// Prints one line for each sender whose lines went over the bound in this pass, saying how many
  /// were left out, in the order of the senders' addresses.
  void reportSendersOverTheBound() const;

private:
  const TakedownList& takedowns_;
  std::int64_t maxLinesPerSender_;
  std::int64_t maxMessageLength_;
  std::map<std::string, std::int64_t, std::less<>> lines_;    // per sender: lines let through
  std::map<std::string, std::int64_t, std::less<>> dropped_;  // per sender: lines left out
};

/// The message lines of one page, in page order of the momentums and block order within each,
/// each rendered and printed by formatHTML. A block that cannot be read or rendered prints the
/// line "Exception was caught while trying to read data: " and the error text, and the next
/// block is handled. With a gate, only the messages it admits are rendered, each cut to its
/// length. Throws WallMessageError when the page holds no momentum list.
std::vector<std::string> extractMomentumData(const node::DetailedMomentumPage& page,
                                             const EngineSettings& settings, MessageGate* gate = nullptr);

}  // namespace wall_engine
