// wall-tool: the engine's message and page operations for operators and benchmarks.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "Commands.hpp"

namespace {

constexpr std::string_view usage =
    "usage: wall-tool sanitize            JSON strings in, sanitised JSON strings out\n"
    "       wall-tool render              WallMessage record texts in, message lines out\n"
    "       wall-tool update-wall PAGE    message lines (JSON strings) in, put on top of PAGE\n"
    "       wall-tool check [--start-at-frontier] [--environment-file FILE]\n"
    "                                     check the settings, the node, the progress file, the site,\n"
    "                                     the wall page, jekyll and a dry-run push\n";

// Reads the options of `check`; yields nothing for an unknown or incomplete one.
std::optional<wall_tool::CheckOptions> checkOptions(int argc, char** argv) {
  wall_tool::CheckOptions options;
  for (int i = 2; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--start-at-frontier") {
      options.startAtFrontier = true;
    } else if (option == "--environment-file" && i + 1 < argc) {
      options.environmentFile = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "sanitize" && argc == 2) return wall_tool::runSanitize(std::cin, std::cout, std::cerr);
  if (command == "render" && argc == 2) return wall_tool::runRender(std::cin, std::cout, std::cerr);
  if (command == "update-wall" && argc == 3)
    return wall_tool::runUpdateWall(argv[2], std::cin, std::cout, std::cerr);
  if (command == "check") {
    if (const auto options = checkOptions(argc, argv)) return wall_tool::runCheck(*options, std::cout);
  }
  std::cerr << usage;
  return 2;
}
