// wall-tool: the engine's message and page operations for operators and benchmarks.
#include <charconv>
#include <cstddef>
#include <cstdio>
#include <system_error>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "Commands.hpp"

namespace {

// Printed to standard error whenever main matches no command with acceptable arguments.
constexpr std::string_view usage =
    "usage: wall-tool sanitize            JSON strings in, sanitised JSON strings out\n"
    "       wall-tool render              WallMessage record texts in, message lines out\n"
    "       wall-tool update-wall PAGE    message lines (JSON strings) in, put on top of PAGE\n"
    "       wall-tool check [--start-at-frontier] [--environment-file FILE]\n"
    "                                     check the settings, the node, the progress file, the site,\n"
    "                                     the wall page, its merge driver, jekyll and a dry-run push\n"
    "       wall-tool merge-wall BASE OURS THEIRS [--marker-size N] [--name PATH]\n"
    "                                     git's merge driver for the wall page: merge the message\n"
    "                                     lines by block, the rest as text; the result goes to OURS\n"
    "       wall-tool dedupe-wall PAGE    keep only the first line of each block on PAGE\n"
    "       wall-tool take-down HASH|ADDRESS... [--reason TEXT] [--environment-file FILE]\n"
    "                                     add blocks or senders to the take-down list in this folder\n"
    "       wall-tool takedowns [--environment-file FILE]\n"
    "                                     list the take-down list's entries\n";

// Reads the options of `check`; yields nothing for an unknown or incomplete one.
std::optional<wall_tool::CheckOptions> checkOptions(int argc, char** argv) {
  wall_tool::CheckOptions options;
  // Index 2 skips the program name and the command word; an unknown word, or --environment-file as
  // the last argument with no value, rejects the whole command line.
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

// Reads the arguments of `merge-wall`; yields nothing for a missing, unknown or malformed one.
std::optional<wall_tool::MergeWallOptions> mergeWallOptions(int argc, char** argv) {
  // Needs the program name, the command and the three file paths; e.g. `wall-tool merge-wall b o
  // t` has argc 5.
  if (argc < 5) return std::nullopt;
  wall_tool::MergeWallOptions options;
  options.base = argv[2];
  options.ours = argv[3];
  options.theirs = argv[4];
  for (int i = 5; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--marker-size" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      std::size_t size = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), size);
      // The value must parse fully as a size_t between 1 and 1000: "12x" fails the end check, "0"
      // and "1001" fail the range, and a number too big for size_t sets ec.
      if (ec != std::errc() || end != value.data() + value.size() || size == 0 || size > 1000) return std::nullopt;
      options.markerSize = size;
    } else if (option == "--name" && i + 1 < argc) {
      options.name = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  return options;
}

// Reads the arguments of `take-down`; yields nothing without an entry or for an incomplete option.
std::optional<wall_tool::TakeDownOptions> takeDownOptions(int argc, char** argv) {
  wall_tool::TakeDownOptions options;
  for (int i = 2; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--reason" && i + 1 < argc) {
      options.reason = argv[++i];
    } else if (argument == "--environment-file" && i + 1 < argc) {
      options.environmentFile = argv[++i];
    } else if (argument.starts_with("--")) {
      return std::nullopt;
    } else {
      options.entries.emplace_back(argument);
    }
  }
  // At least one hash or address is required, so options alone are a usage error.
  if (options.entries.empty()) return std::nullopt;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // Unties the C++ standard streams from C stdio buffering; main hands the run functions only the
  // C++ streams.
  std::ios::sync_with_stdio(false);
  // With no command word, command is empty and matches nothing, so the usage is printed.
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "sanitize" && argc == 2) return wall_tool::runSanitize(std::cin, std::cout, std::cerr);
  if (command == "render" && argc == 2) return wall_tool::runRender(std::cin, std::cout, std::cerr);
  if (command == "update-wall" && argc == 3)
    return wall_tool::runUpdateWall(argv[2], std::cin, std::cout, std::cerr);
  // A failed parse falls through the remaining checks to the usage message instead of returning
  // straight away.
  if (command == "merge-wall") {
    if (const auto options = mergeWallOptions(argc, argv)) return wall_tool::runMergeWall(*options, std::cerr);
  }
  if (command == "dedupe-wall" && argc == 3) return wall_tool::runDedupeWall(argv[2], std::cout, std::cerr);
  if (command == "take-down") {
    if (const auto options = takeDownOptions(argc, argv)) return wall_tool::runTakeDown(*options, std::cout, std::cerr);
  }
  if (command == "takedowns") {
    // Only the bare form or exactly --environment-file FILE is accepted; any other argument count
    // reaches the usage.
    if (argc == 2) return wall_tool::runTakedowns(std::nullopt, std::cout, std::cerr);
    if (argc == 4 && std::string_view(argv[2]) == "--environment-file")
      return wall_tool::runTakedowns(std::string(argv[3]), std::cout, std::cerr);
  }
  if (command == "check") {
    if (const auto options = checkOptions(argc, argv)) return wall_tool::runCheck(*options, std::cout);
  }
  // Exit status 2 marks a usage error, distinct from the 1 that runUpdateWall returns for bad
  // input.
  std::cerr << usage;
  return 2;
}
