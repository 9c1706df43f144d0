/*
 * Tests decodeBech32, encodeBech32 and regroupBits. Shared valid and invalid vectors come from a
 * JSON file and are checked by round trip and refusal. The rest are exact error texts for each way
 * a text is refused, hrp case handling, encoding under a length limit, and bit regrouping between
 * group widths with and without padding. Errors are read through node_test::failureOf, which gives
 * "no error" when nothing is thrown.
 */
#include "node/Bech32.hpp"

#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "LedgerErrorText.hpp"
#include "support/TestPaths.hpp"

namespace {

namespace json = boost::json;

using Bytes = std::vector<std::uint8_t>;

json::value loadVectors() {
  // The file is read again on each call. It holds a "valid" array of strings and an "invalid"
  // array of objects with "text" and "reason".
  return json::parse(test_support::readFile(test_support::sharedDir() / "vectors" / "bech32.json"));
}

// Changes only ASCII capitals; every other byte is left as it is.
std::string lowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

TEST(Bech32, decodesEveryValidVectorAndEncodesItBackInLowerCase) {
  const json::value vectors = loadVectors();
  const json::array& valid = vectors.at("valid").as_array();
  ASSERT_FALSE(valid.empty());
  for (const json::value& v : valid) {
    const std::string text{v.as_string()};
    SCOPED_TRACE(text);
    node::Bech32Data decoded;
    // An ASSERT here ends the whole test at the first valid vector that fails to decode.
    ASSERT_EQ(node_test::failureOf([&] { decoded = node::decodeBech32(text); }), "no error");
    // The encoder writes lower case, so a valid upper-case vector round trips to its lower-case
    // form.
    EXPECT_EQ(node::encodeBech32(decoded.hrp, decoded.groups), lowerCase(text));
  }
}

TEST(Bech32, refusesEveryInvalidVector) {
  const json::value vectors = loadVectors();
  const json::array& invalid = vectors.at("invalid").as_array();
  ASSERT_FALSE(invalid.empty());
  for (const json::value& v : invalid) {
    const std::string text{v.at("text").as_string()};
    SCOPED_TRACE(std::string{v.at("reason").as_string()} + ": " + text);
    // Only the error type is checked here; the exact messages are covered by the named cases
    // below.
    EXPECT_THROW(node::decodeBech32(text), node::Bech32Error);
  }
}

TEST(Bech32, namesEachWayATextIsInvalid) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t maxLength;
    const char* failure;
  };
  // The length limit is tested before the checksum, so a 41-character text with a correct checksum
  // is still refused at 40. An all-capital text passes the mixed-case check and then fails on its
  // checksum. Data-character offsets count from the start of the whole text.
  const Case cases[] = {
      {"longer than the limit, even with a right checksum", "zz1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqnr5lwt", 40,
       "Bech32Error: bech32 text too long: 41 characters, at most 40"},
      {"blank in the hrp", " 1nwldj5", 90, "Bech32Error: invalid bech32 character ' ' at offset 0"},
      {"DEL in the hrp", "\x7f" "1axkwrx", 90, "Bech32Error: invalid bech32 character 0x7f at offset 0"},
      {"U+0080 in the hrp", "\xc2\x80" "1eym55h", 90, "Bech32Error: invalid bech32 character 0xc2 at offset 0"},
      {"mixed case", "A1g7sgd8", 90, "Bech32Error: mixed case in bech32 text \"A1g7sgd8\""},
      {"no separator", "pzry9x0s0muk", 90, "Bech32Error: no separator '1' in bech32 text \"pzry9x0s0muk\""},
      {"empty hrp", "1pzry9x0s0muk", 90, "Bech32Error: empty human-readable part in bech32 text \"1pzry9x0s0muk\""},
      {"checksum too short", "li1dgmt3", 90, "Bech32Error: bech32 checksum too short in \"li1dgmt3\""},
      {"character outside the data alphabet", "x1b4n0q5v", 90,
       "Bech32Error: invalid bech32 data character 'b' at offset 2 in \"x1b4n0q5v\""},
      {"checksum of the upper-case hrp", "A1G7SGD8", 90, "Bech32Error: invalid bech32 checksum in \"A1G7SGD8\""},
      {"one character changed", "z1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqpsggv2f", 90,
       "Bech32Error: invalid bech32 checksum in \"z1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqpsggv2f\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(node_test::failureOf([&] { node::decodeBech32(c.text, c.maxLength); }), c.failure);
  }
}

TEST(Bech32, decodesHrpInLowerCaseAndDataWithoutChecksum) {
  // The hrp comes back lower-cased, and the six checksum characters are dropped from the eight
  // after the separator, leaving two groups.
  const node::Bech32Data decoded = node::decodeBech32("Z1LU6855GD");
  EXPECT_EQ(decoded.hrp, "z");
  EXPECT_EQ(decoded.groups, (Bytes{31, 28}));
}

TEST(Bech32, encodesWithChecksumAndRefusesBadInput) {
  const Bytes zeros(32, 0);
  // "z", the separator, 32 groups and six checksum characters make 40 characters. With "zz" that
  // becomes 41, which the limit of 40 refuses.
  EXPECT_EQ(node::encodeBech32("z", zeros), "z1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqsggv2f");
  EXPECT_EQ(node::encodeBech32("Z", zeros), "z1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqsggv2f");
  EXPECT_EQ(node_test::failureOf([&] { node::encodeBech32("zz", zeros, 40); }),
            "Bech32Error: bech32 text too long: 41 characters, at most 40");
  EXPECT_EQ(node_test::failureOf([&] { node::encodeBech32("", zeros); }),
            "Bech32Error: invalid bech32 human-readable part \"\"");
  EXPECT_EQ(node_test::failureOf([&] { node::encodeBech32("a b", zeros); }),
            "Bech32Error: invalid bech32 human-readable part \"a b\"");
  // 32 needs six bits, so it cannot be one 5-bit group.
  const Bytes tooWide{1, 32};
  EXPECT_EQ(node_test::failureOf([&] { node::encodeBech32("z", tooWide); }),
            "Bech32Error: value 32 at offset 1 does not fit in 5 bits");
}

TEST(Bech32, regroupsBitsWithAndWithoutPadding) {
  struct Case {
    const char* name;
    Bytes input;
    int from;
    int to;
    bool pad;
    Bytes output;
    const char* failure;
  };
  // Ten bits {31, 28} are 11111 11100, which gives 0xff with two zero bits left over; {31, 29}
  // leaves 01, which is refused. A single group is five bits, fewer than a byte, so it is refused
  // as a whole group of padding. Going 8 to 5 with padding, 0xff gives 31 and then three ones
  // padded with zeros to 28.
  const Case cases[] = {
      {"nothing", {}, 5, 8, false, {}, "no error"},
      {"two zero bits left over", {0, 0}, 5, 8, false, {0x00}, "no error"},
      {"eight groups fill five bytes", {31, 0, 31, 0, 31, 0, 31, 0}, 5, 8, false,
       {0xf8, 0x3e, 0x0f, 0x83, 0xe0}, "no error"},
      {"all ones then zero padding", {31, 28}, 5, 8, false, {0xff}, "no error"},
      {"a set bit in the padding", {31, 29}, 5, 8, false, {}, "InvalidPaddingError: Invalid padding: Non zero"},
      {"a whole group left over", {0}, 5, 8, false, {}, "InvalidPaddingError: Invalid padding: Illegal zero padding"},
      {"a whole non-zero group left over", {0, 0, 0, 0, 0, 0, 0, 0, 1}, 5, 8, false, {},
       "InvalidPaddingError: Invalid padding: Illegal zero padding"},
      {"bytes padded to groups", {0xff}, 8, 5, true, {31, 28}, "no error"},
      {"five bytes need no padding", {0xf8, 0x3e, 0x0f, 0x83, 0xe0}, 8, 5, true,
       {31, 0, 31, 0, 31, 0, 31, 0}, "no error"},
      {"group wider than its bits", {0, 32}, 5, 8, false, {},
       "Bech32Error: value 32 at offset 1 does not fit in 5 bits"},
      {"width out of range", {0}, 5, 9, false, {},
       "Bech32Error: cannot regroup bits from groups of 5 to 9: widths must lie between 1 and 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes output;
    EXPECT_EQ(node_test::failureOf([&] { output = node::regroupBits(c.input, c.from, c.to, c.pad); }),
              c.failure);
    // On failure the lambda never assigns, so output stays empty and must equal the row's empty
    // output.
    EXPECT_EQ(output, c.output);
  }
}

}  // namespace
