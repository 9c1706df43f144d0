/*
 * Tests decodeBase64 and encodeBase64 in both directions on fixed vectors, then checks the exact
 * error text that decodeBase64 throws for each malformed input. The error text is read through
 * node_test::failureOf, which reports a thrown error as its type and message. The cases cover a
 * wrong length, a character outside the alphabet (shown quoted or as hex), misplaced padding, and
 * non-zero bits left in the last character.
 */
#include "node/Base64.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LedgerErrorText.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies each character of text as one byte.
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// RFC 4648, section 10, plus bytes that use the last alphabet characters.
struct Vector {
  const char* name;
  Bytes bytes;
  const char* text;
};

// Each row is checked in both directions, so the encoder must produce exactly this padding. Four
// zero bytes make one full three-byte quantum of four characters, plus one byte that becomes two
// characters and "==".
const Vector vectors[] = {
    {"empty", {}, ""},
    {"one byte", bytesOf("f"), "Zg=="},
    {"two bytes", bytesOf("fo"), "Zm8="},
    {"three bytes", bytesOf("foo"), "Zm9v"},
    {"four bytes", bytesOf("foob"), "Zm9vYg=="},
    {"five bytes", bytesOf("fooba"), "Zm9vYmE="},
    {"six bytes", bytesOf("foobar"), "Zm9vYmFy"},
    {"plus and slash", {0xfb, 0xff, 0xbf, 0xff, 0xfe}, "+/+///4="},
    {"zero bytes", {0x00, 0x00, 0x00, 0x00}, "AAAAAA=="},
};

TEST(Base64, decodesAndEncodesRfcVectors) {
  for (const Vector& v : vectors) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(node::decodeBase64(v.text), v.bytes);
    EXPECT_EQ(node::encodeBase64(v.bytes), v.text);
  }
}

TEST(Base64, refusesEverythingButCanonicalPaddedStandardBase64) {
  struct Case {
    const char* name;
    std::string text;
    const char* failure;
  };
  // Length is checked first: "Zm9v\nYmF" is 8 characters, a multiple of 4, so it fails only on the
  // line feed at offset 4. Offsets count bytes from the start of the text.
  const Case cases[] = {
      {"length not a multiple of 4", "Zm9", "Base64Error: invalid base64 length 3: not a multiple of 4"},
      {"missing padding", "Zg", "Base64Error: invalid base64 length 2: not a multiple of 4"},
      {"character outside the alphabet", "Zm9!", "Base64Error: invalid base64 character '!' at offset 3"},
      {"blank inside", "Zm 9", "Base64Error: invalid base64 character ' ' at offset 2"},
      {"line feed in an early quantum", "Zm9v\nYmF", "Base64Error: invalid base64 character 0x0a at offset 4"},
      {"URL-safe alphabet", "-_-_", "Base64Error: invalid base64 character '-' at offset 0"},
      {"non-ASCII byte", "Zm9v\xc3\xa9Zg", "Base64Error: invalid base64 character 0xc3 at offset 4"},
      {"padding first", "=Zg=", "Base64Error: misplaced base64 padding '=' at offset 0"},
      {"three pad characters", "Z===", "Base64Error: misplaced base64 padding '=' at offset 1"},
      {"pad before a character", "Zg=a", "Base64Error: misplaced base64 padding '=' at offset 2"},
      {"padding inside the text", "Zg==Zg==", "Base64Error: misplaced base64 padding '=' at offset 2"},
      {"non-zero bits before ==", "Zh==", "Base64Error: non-zero trailing bits in base64 character 'h' at offset 1"},
      {"non-zero bits before =", "Zm9=", "Base64Error: non-zero trailing bits in base64 character '9' at offset 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(node_test::failureOf([&] { node::decodeBase64(c.text); }), c.failure);
  }
}

TEST(Base64, decodesLongTextAcrossManyQuanta) {
  // 16384 bytes, the largest data an account block holds, all bits set.
  const std::string text = std::string(21844, '/') + "/w==";
  const Bytes bytes = node::decodeBase64(text);
  EXPECT_EQ(bytes, Bytes(16384, 0xff));
}

}  // namespace
