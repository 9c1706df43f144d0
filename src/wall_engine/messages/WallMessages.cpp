#include "wall_engine/messages/WallMessages.hpp"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "wall_engine/Console.hpp"
#include "wall_engine/Errors.hpp"
#include "wall_engine/detail/Utf8.hpp"
#include "wall_engine/messages/MessageLine.hpp"

namespace wall_engine {

namespace {

constexpr std::int64_t wallMessageBlockType = 2;
constexpr std::string_view guardPrefix = "Exception was caught while trying to read data: ";

// Each failure text of this file, written once.
WallMessageError noMomentumList() { return WallMessageError("page holds no momentum list"); }
WallMessageError noSecondCharacter(const node::LedgerHash& hash) {
  return WallMessageError("block " + hash.text() + ": data \"Z\" has no second character");
}
WallMessageError noThirdCharacter(const node::LedgerHash& hash) {
  return WallMessageError("block " + hash.text() + ": data \"ZW\" has no third character");
}
WallMessageError noConfirmationDetail(const node::LedgerHash& hash) {
  return WallMessageError("block " + hash.text() + ": wall message has no confirmation detail");
}

// Strict UTF-8 decoding (RFC 3629, section 4 syntax): shortest forms only, no surrogates
// (U+D800 to U+DFFF), nothing above U+10FFFF. Gives nothing when the bytes are not UTF-8.
std::optional<std::u32string> decodeUtf8(std::span<const std::uint8_t> bytes) {
  const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::u32string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < view.size();) {
    const std::optional<char32_t> codePoint = detail::decodeUtf8(view, i);
    if (!codePoint) return std::nullopt;
    text += *codePoint;
  }
  return text;
}

// UTF-8 form of code points that are all scalar values (no surrogates, at most U+10FFFF).
std::string encodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Appends `text` as the content of a JSON string (RFC 8259, section 7): quotation mark and
// reverse solidus escaped, U+0000 to U+001F as short or \u00XX escapes, all else unchanged.
void appendJsonStringContent(std::string& out, std::string_view text) {
  static constexpr char hexDigits[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += hexDigits[byte >> 4];
          out += hexDigits[byte & 0x0F];
        } else {
          out += c;
        }
    }
  }
}

bool isUtf8(std::string_view bytes) {
  detail::Utf8Check check;
  return check.add(bytes) && check.finish();
}

// The length of the UTF-8 sequence that `lead` begins, in valid UTF-8.
std::size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

// The first `characters` characters of the UTF-8 text `text`, or nothing when it holds no more.
std::optional<std::string_view> cutAfter(std::string_view text, std::int64_t characters) {
  std::size_t at = 0;
  for (std::int64_t count = 0; at < text.size(); ++count) {
    if (count == characters) return text.substr(0, at);
    at += sequenceLength(static_cast<unsigned char>(text[at]));
  }
  return std::nullopt;
}

// The message line of one block, or nothing when the block is no wall message. The data text
// (dataText) is read in place: its first two characters are "Z" and "W" exactly when its first
// two bytes are, whether the bytes are UTF-8 or one character each, and the message is what
// follows the third character, in UTF-8.
std::optional<std::string> readBlock(const node::AccountBlockRecord& block, const EngineSettings& settings,
                                     MessageGate* gate) {
  if (block.blockType != wallMessageBlockType) return std::nullopt;
  const std::string_view data(reinterpret_cast<const char*>(block.data.data()), block.data.size());
  if (data.empty()) return std::nullopt;
  if (data[0] != 'Z') return std::nullopt;
  if (data.size() < 2) throw noSecondCharacter(block.hash);
  if (data[1] != 'W') return std::nullopt;
  // The third character belongs to neither the mark nor the message.
  if (data.size() < 3) throw noThirdCharacter(block.hash);
  const std::string hash = block.hash.text();
  const std::string sender = gate != nullptr ? block.address.text() : std::string();
  if (gate != nullptr && gate->takesDown(hash, sender)) return std::nullopt;
  std::string latin1Message;
  std::string_view message;
  if (isUtf8(data)) {
    message = data.substr(2 + sequenceLength(static_cast<unsigned char>(data[2])));
  } else {
    // Not UTF-8: each byte is the character of the same code, U+0000 to U+00FF.
    latin1Message = encodeUtf8(std::u32string(block.data.begin() + 3, block.data.end()));
    message = latin1Message;
  }
  if (!block.confirmationDetail) throw noConfirmationDetail(block.hash);
  // Only a message that is shown counts against its sender's bound.
  if (gate != nullptr && !gate->admitsAnotherLine(sender)) return std::nullopt;
  WallMessage wallMessage{hash, block.confirmationDetail->momentumTimestamp, message};
  if (gate != nullptr && gate->maxMessageLength() > 0) {
    // Cut before sanitising, at a character: the sanitiser then closes what the cut left open.
    if (const auto start = cutAfter(message, gate->maxMessageLength())) {
      wallMessage.text = *start;
      wallMessage.cut = true;
    }
  }
  return formatHTML(wallMessage, settings);
}

}  // namespace

std::u32string dataText(std::span<const std::uint8_t> data) {
  if (std::optional<std::u32string> decoded = decodeUtf8(data)) return std::move(*decoded);
  // Not UTF-8: each byte is the character of the same code, U+0000 to U+00FF.
  return std::u32string(data.begin(), data.end());
}

std::string wallMessageRecord(std::string_view hash, std::int64_t time, std::string_view text) {
  std::string record;
  record.reserve(40 + hash.size() + text.size());
  record += "{ \"hash\": \"";
  appendJsonStringContent(record, hash);
  record += "\", \"time\": \"";
  appendJsonStringContent(record, std::to_string(time));
  record += "\", \"data\": \"";
  appendJsonStringContent(record, text);
  record += "\" }";
  return record;
}

MessageGate::MessageGate(const TakedownList& takedowns, std::int64_t maxLinesPerSender,
                         std::int64_t maxMessageLength)
    : takedowns_(takedowns), maxLinesPerSender_(maxLinesPerSender), maxMessageLength_(maxMessageLength) {}

bool MessageGate::takesDown(std::string_view hash, std::string_view sender) {
  if (!takedowns_.hasBlock(hash) && !takedowns_.hasSender(sender)) return false;
  printLine("Not put on the wall (taken down): block " + std::string(hash));
  return true;
}

bool MessageGate::admitsAnotherLine(std::string_view sender) {
  if (maxLinesPerSender_ <= 0) return true;
  auto counted = lines_.find(sender);
  if (counted == lines_.end()) counted = lines_.emplace(std::string(sender), 0).first;
  if (counted->second < maxLinesPerSender_) {
    ++counted->second;
    return true;
  }
  auto dropped = dropped_.find(sender);
  if (dropped == dropped_.end()) dropped = dropped_.emplace(std::string(sender), 0).first;
  ++dropped->second;
  return false;
}

void MessageGate::reportSendersOverTheBound() const {
  for (const auto& [sender, count] : dropped_)
    printLine("Not put on the wall (over the bound of " + std::to_string(maxLinesPerSender_) +
              " message lines of one sender in a pass): " + std::to_string(count) + " message " +
              (count == 1 ? "line" : "lines") + " of sender " + sender);
}

std::vector<std::string> extractMomentumData(const node::DetailedMomentumPage& page,
                                             const EngineSettings& settings, MessageGate* gate) {
  if (!page.list) throw noMomentumList();
  std::vector<std::string> lines;
  for (const node::DetailedMomentumRecord& detailed : *page.list) {
    // A momentum that confirms no account chain entry carries no message.
    if (detailed.momentum.content.empty()) continue;
    for (const node::AccountBlockRecord& block : detailed.blocks) {
      // Block guard: one block that cannot be read or rendered does not hide the others.
      try {
        if (std::optional<std::string> line = readBlock(block, settings, gate))
          lines.push_back(std::move(*line));
      } catch (const std::exception& error) {
        printLine(std::string(guardPrefix) + error.what());
      }
    }
  }
  return lines;
}

}  // namespace wall_engine
