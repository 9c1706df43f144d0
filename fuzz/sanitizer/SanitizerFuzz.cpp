// Feeds arbitrary text to HtmlSanitizer. Besides crashes and sanitizer reports it stops on:
// - output that, parsed again as a div fragment, holds an element or attribute that the policy
//   refuses, a script-capable URL in href, src, cite or longdesc, or a template delimiter;
// - output that a second pass changes: sanitising the output must give it back byte for byte;
//   likewise the escaped text that a message which does not settle would go out as.
// The road of the output over the wall page is wall-page-fuzz's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "SanitizerAudit.hpp"
#include "wall_engine/messages/HtmlSanitizer.hpp"
#include "wall_engine/messages/detail/SanitizerPasses.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const wall_engine::HtmlSanitizer sanitizer;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string once = sanitizer.sanitize(input);
  fuzz_support::audit(input, once);
  const std::string twice = sanitizer.sanitize(once);
  if (twice != once) fuzz_support::fail("the output is not a fixed point", input, once, twice);
  // What a message that does not settle would go out as must be settled text itself.
  const std::string escaped = wall_engine::detail::escapedMessage(input);
  const std::string escapedAgain = sanitizer.sanitize(escaped);
  if (escapedAgain != escaped)
    fuzz_support::fail("the escaped message is not a fixed point", input, escaped, escapedAgain);
  return 0;
}
