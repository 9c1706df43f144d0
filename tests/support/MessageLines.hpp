#pragma once

#include <string>
#include <string_view>

namespace test_support {

/// A message line as the engine writes it for the block whose hash is 64 times `digit`: its
/// indentation, its link to `explorer` with the hash, the grey time "2023-01-01 00:00:00 UTC",
/// the sanitised text `text`, the link's end, the line break and the line feed.
inline std::string messageLine(char digit, std::string_view text = "message",
                               std::string_view explorer = "https://explorer.zenon.network/transaction/") {
  return "\t\t\t\t<a href=\"" + std::string(explorer) + std::string(64, digit) +
         "\"><span style=\"color:grey;\">2023-01-01 00:00:00 UTC:</span> " + std::string(text) + "</a><br>\n";
}

}  // namespace test_support
