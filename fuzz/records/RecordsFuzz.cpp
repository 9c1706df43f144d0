// Feeds arbitrary input to the base64 and bech32 codecs, to hash parsing and to the record
// conversions. The first byte picks the part; the rest is the text. Besides crashes and
// sanitizer reports it stops on: a decoded base64 or bech32 text that does not encode back to
// the same text (in lower case for bech32), a parsed hash whose text form is not the input in
// lower case, and any failure other than the node's own typed errors.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "node/Base64.hpp"
#include "node/Bech32.hpp"
#include "node/Errors.hpp"
#include "node/LedgerHash.hpp"
#include "node/Records.hpp"

namespace {

namespace json = boost::json;

[[noreturn]] void fail(std::string_view what, std::string_view input) {
  std::fprintf(stderr, "%.*s\n--- input:\n%.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(input.size()), input.data());
  std::abort();
}

std::string lowerCase(std::string_view text) {
  std::string out{text};
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void base64(std::string_view text) {
  try {
    if (node::encodeBase64(node::decodeBase64(text)) != text) fail("base64 round trip differs", text);
  } catch (const node::Base64Error&) {
  }
}

void bech32(std::string_view text) {
  try {
    node::Bech32Data decoded = node::decodeBech32(text);
    if (node::encodeBech32(decoded.hrp, decoded.groups) != lowerCase(text)) {
      fail("bech32 round trip differs", text);
    }
  } catch (const node::Bech32Error&) {
  }
}

void hash(std::string_view text) {
  try {
    if (node::LedgerHash::parse(text).text() != lowerCase(text)) fail("hash text differs", text);
  } catch (const node::HashParseError&) {
  }
}

void records(std::string_view text) {
  json::parse_options options;
  options.max_depth = 128;
  json::error_code ec;
  json::value value = json::parse(json::string_view{text.data(), text.size()}, ec, {}, options);
  if (ec) return;
  try {
    node::toDetailedMomentumPage(value);
  } catch (const node::RecordConversionError&) {
  } catch (const node::HashParseError&) {
  } catch (const node::Bech32Error&) {
  } catch (const node::InvalidPaddingError&) {
  } catch (const node::TokenStandardError&) {
  } catch (const node::Base64Error&) {
  }
  try {
    node::toAccountBlockRecord(value);
  } catch (const node::RecordConversionError&) {
  } catch (const node::HashParseError&) {
  } catch (const node::Bech32Error&) {
  } catch (const node::InvalidPaddingError&) {
  } catch (const node::TokenStandardError&) {
  } catch (const node::Base64Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text{reinterpret_cast<const char*>(data) + 1, size - 1};
  switch (data[0] % 4) {
  case 0: base64(text); break;
  case 1: bech32(text); break;
  case 2: hash(text); break;
  default: records(text); break;
  }
  return 0;
}
