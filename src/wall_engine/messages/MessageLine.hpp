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

/// Renders one WallMessage record text as a message line (ending in a line feed) without
/// printing it. Throws WallFormatError naming the fault when the record cannot be rendered.
std::string renderMessageLine(std::string_view recordText, const EngineSettings& settings);

/// Renders one WallMessage record text as a message line, prints it on standard output and
/// returns it. Throws WallFormatError, before printing anything, when the record cannot be
/// rendered.
std::string formatHTML(std::string_view recordText, const EngineSettings& settings);

}  // namespace wall_engine
