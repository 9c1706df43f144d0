// Feeds arbitrary text to HtmlSanitizer, in both its forms (the message form and the line form
// that message lines carry). Besides crashes and sanitizer reports it stops on:
// - output that, parsed again as a div fragment, holds anything dangerous by the tests' own
//   rules (support/MarkupDangers: script, documents, forms, handlers, styles, namespaces, names
//   that clobber, the page's marker, URLs with other schemes than http, https and mailto as a
//   browser reads them, template delimiters), not by the sanitiser's policy;
// - output that a second pass changes: sanitising the output must give it back byte for byte;
//   likewise the escaped text that a message which does not settle would go out as;
// - output out of proportion to the input (the cost oracle, with -timeout, -rss_limit_mb and
//   -malloc_limit_mb for time and memory): more than five bytes per input byte, plus one for
//   each "{" (written "&#123;", six bytes, in the escaped text of a message), plus a small constant.
// An input that starts with byte 0xFF is a pattern for a message of wall size (16 KiB), so that
// the fuzzer can reach the shapes whose cost grows with repetition: the rest, split at each byte
// 0xFE, alternates pieces taken once and pieces repeated (each to an equal share of what is left),
// and 0xFD in a repeated piece stands for a name that differs each time (attributes that the
// three-of-a-kind limit of formatting elements tells apart). An input of byte 0xFC and one more
// byte is the hostile shape of sanitizer-shapes-bench of that number, at 16 KiB.
// The road of the output over the wall page is wall-page-fuzz's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "SanitizerAudit.hpp"
#include "support/HostileShapes.hpp"
#include "wall_engine/messages/HtmlSanitizer.hpp"
#include "wall_engine/messages/detail/SanitizerPasses.hpp"

namespace {

constexpr std::size_t messageBytes = 16 * 1024;
constexpr std::size_t outputSlackBytes = 256;

// The message that a pattern input stands for (see the top of the file).
std::string expandedPattern(std::string_view pattern) {
  std::vector<std::string_view> pieces;
  std::size_t split = pattern.find('\xFE');
  while (split != std::string_view::npos) {
    pieces.push_back(pattern.substr(0, split));
    pattern.remove_prefix(split + 1);
    split = pattern.find('\xFE');
  }
  pieces.push_back(pattern);
  std::size_t onceBytes = 0;
  std::size_t repeatedPieces = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i % 2 == 0)
      onceBytes += pieces[i].size();
    else if (!pieces[i].empty())
      ++repeatedPieces;
  }
  const std::size_t share =
      repeatedPieces == 0 || onceBytes >= messageBytes ? 0 : (messageBytes - onceBytes) / repeatedPieces;
  std::string message;
  std::size_t name = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i % 2 == 0) {
      message += pieces[i];
      continue;
    }
    if (pieces[i].empty()) continue;
    for (const std::size_t end = message.size() + share; message.size() + pieces[i].size() <= end;) {
      for (char c : pieces[i]) {
        if (c == '\xFD')
          message += bench_support::distinctName(name++);
        else
          message += c;
      }
    }
  }
  return message;
}

std::string messageOf(std::string_view input) {
  if (input.starts_with('\xFF')) return expandedPattern(input.substr(1));
  const auto& shapes = bench_support::hostileShapes();
  if (input.size() == 2 && input[0] == '\xFC' && static_cast<unsigned char>(input[1]) < shapes.size())
    return shapes[static_cast<unsigned char>(input[1])].make(messageBytes);
  return std::string(input);
}

void checkCost(std::string_view input, std::string_view output) {
  std::size_t bound = 5 * input.size() + outputSlackBytes;
  for (char c : input)
    if (c == '{') ++bound;
  if (output.size() > bound)
    fuzz_support::fail("output of " + std::to_string(output.size()) + " bytes for " + std::to_string(input.size()) +
                           " bytes of input",
                       input, output);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const wall_engine::HtmlSanitizer sanitizer;
  const std::string message = messageOf(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string_view input = message;
  const std::string once = sanitizer.sanitize(input);
  checkCost(input, once);
  fuzz_support::audit(input, once);
  const std::string twice = sanitizer.sanitize(once);
  if (twice != once) fuzz_support::fail("the output is not a fixed point", input, once, twice);
  const std::string line = sanitizer.sanitizeForLine(input);
  checkCost(input, line);
  fuzz_support::audit(input, line);
  const std::string lineTwice = sanitizer.sanitizeForLine(line);
  if (lineTwice != line) fuzz_support::fail("the line form is not a fixed point", input, line, lineTwice);
  // What a message that does not settle would go out as must be settled text itself.
  for (const auto form : {wall_engine::detail::SanitizedForm::message, wall_engine::detail::SanitizedForm::line}) {
    const std::string escaped = wall_engine::detail::escapedMessage(input, form);
    const std::string escapedAgain =
        wall_engine::detail::sanitizeSettled(escaped, wall_engine::detail::maxPassesAgain, form);
    if (escapedAgain != escaped)
      fuzz_support::fail("the escaped message is not a fixed point", input, escaped, escapedAgain);
  }
  return 0;
}
