#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wall_engine/Settings.hpp"

namespace wall_engine {

/// The UTC time text "YYYY-MM-DD HH:MM:SS" of `seconds` since 1970-01-01 00:00:00 UTC, in the
/// proleptic Gregorian calendar with astronomical year numbers (year 0 exists; a year before it
/// is written with a leading "-"), the year with at least four digits.
/// Throws WallFormatError when the instant lies more than 100,000,000 days (8.64e15 ms) from the
/// epoch.
std::string utcTimeText(std::int64_t seconds);

/// A wall message as the extraction finds it: the hash text of its block, the time stamp (in
/// seconds) of the momentum that confirmed the block, and the message text in UTF-8; `cut` when
/// the text is the start of a longer one.
struct WallMessage {
  std::string_view hash;
  std::int64_t time = 0;
  std::string_view text;
  bool cut = false;
};

/// The mark behind the text of a message that was cut, outside its markup.
inline constexpr std::string_view cutMark = "\u2026";

/// Renders one WallMessage record text as a message line (ending in a line feed) without
/// printing it. Throws WallFormatError naming the fault when the record cannot be rendered.
std::string renderMessageLine(std::string_view recordText, const EngineSettings& settings);

/// Renders a wall message as renderMessageLine renders its record text: the same line, or the
/// same WallFormatError (a time out of range, a hash that is no block hash text); a message that
/// was cut gets cutMark behind its sanitised text.
std::string renderMessageLine(const WallMessage& message, const EngineSettings& settings);

/// Renders one WallMessage record text as a message line, prints it on standard output and
/// returns it. Throws WallFormatError, before printing anything, when the record cannot be
/// rendered.
std::string formatHTML(std::string_view recordText, const EngineSettings& settings);

/// Renders a wall message as a message line, prints it on standard output and returns it, as
/// formatHTML does with its record text.
std::string formatHTML(const WallMessage& message, const EngineSettings& settings);

}  // namespace wall_engine
