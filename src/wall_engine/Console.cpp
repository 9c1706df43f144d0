#include "wall_engine/Console.hpp"

#include <cstdio>

namespace wall_engine {

namespace {

void writeLine(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

void printLine(std::string_view text) { writeLine(stdout, text); }

void printErrorLine(std::string_view text) { writeLine(stderr, text); }

}  // namespace wall_engine
