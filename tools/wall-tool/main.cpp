// wall-tool: the engine's message and page operations for operators and benchmarks.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "Commands.hpp"

namespace {

constexpr std::string_view usage =
    "usage: wall-tool sanitize            JSON strings in, sanitised JSON strings out\n"
    "       wall-tool render              WallMessage record texts in, message lines out\n"
    "       wall-tool update-wall PAGE    message lines (JSON strings) in, put on top of PAGE\n";

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "sanitize" && argc == 2) return wall_tool::runSanitize(std::cin, std::cout, std::cerr);
  if (command == "render" && argc == 2) return wall_tool::runRender(std::cin, std::cout, std::cerr);
  if (command == "update-wall" && argc == 3)
    return wall_tool::runUpdateWall(argv[2], std::cin, std::cout, std::cerr);
  std::cerr << usage;
  return 2;
}
