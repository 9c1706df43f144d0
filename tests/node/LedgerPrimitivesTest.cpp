/*
 * Tests how ledger hashes, addresses and token standard ids are parsed from text, printed back and
 * compared. Each refused text is checked through node_test::failureOf, which turns the thrown
 * error into "TypeName: text", so one string literal pins both the error's type and its whole
 * message. A hash takes hex digits of either case and prints them in lower case. Addresses and
 * token standard ids are bech32 texts split into an hrp and a core of bytes. Sets built from
 * parses of one value spelt in both cases show that equality and hashing ignore the case of the
 * input.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "LedgerErrorText.hpp"
#include "node/LedgerAddress.hpp"
#include "node/LedgerHash.hpp"
#include "node/TokenStandardId.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One hash spelt in both cases. The refusal tests swap single characters into lowerHash or cut it
// short, so each case differs from a valid text in only one way.
const std::string upperHash = "6E9BF5F7512931A4B74D3D1DD20B0F8105A006B1AE059E1535F935E283F2A66C";
const std::string lowerHash = "6e9bf5f7512931a4b74d3d1dd20b0f8105a006b1ae059e1535f935e283f2a66c";

TEST(LedgerHash, parsesHexDigitsAndPrintsThemInLowerCase) {
  const node::LedgerHash hash = node::LedgerHash::parse(upperHash);
  EXPECT_EQ(hash.text(), lowerHash);
  // Two digits make one byte, so 64 digits give 32 bytes: the leading "6E" becomes 0x6e and the
  // trailing "6C" becomes 0x6c.
  ASSERT_EQ(hash.bytes().size(), 32u);
  EXPECT_EQ(hash.bytes().front(), 0x6e);
  EXPECT_EQ(hash.bytes().back(), 0x6c);
  EXPECT_EQ(hash, node::LedgerHash::parse(lowerHash));
  // Texts of one hash in either case are one key.
  const std::unordered_set<node::LedgerHash> keys{hash, node::LedgerHash::parse(lowerHash),
                                                  node::LedgerHash::parse(std::string(64, '0'))};
  // Three parses go in, two of them the same hash in different case, so the set keeps two entries.
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys.count(node::LedgerHash::parse(lowerHash)), 1u);
  // A default-built hash is unequal to any parsed one here, and it prints as an empty text.
  EXPECT_FALSE(hash == node::LedgerHash{});
  EXPECT_EQ(node::LedgerHash{}.text(), "");
}

TEST(LedgerHash, refusesTextsThatAreNot64HexDigits) {
  struct Case {
    const char* name;
    std::string text;
    std::string failure;
  };
  const std::string withG = "6e9bf5f7512931a4b74d3d1dd20b0f8105a006b1ae059e1535f935e283f2a66g";
  // "0x12" is 4 characters and not 64, yet it fails on its 'x': a non-hex character is reported
  // ahead of a wrong length. A space is the exception, and a tab is not treated like one.
  const Case cases[] = {
      {"62 digits", lowerHash.substr(0, 62), "HashParseError: Invalid hash length"},
      {"66 digits", lowerHash + "00", "HashParseError: Invalid hash length"},
      {"empty", "", "HashParseError: Invalid hash length"},
      {"a g among 64 characters", withG, "HashParseError: Non-hex character detected in " + withG},
      {"non-hex wins over a wrong length", "0x12", "HashParseError: Non-hex character detected in 0x12"},
      {"upper-case G", "ABCG", "HashParseError: Non-hex character detected in ABCG"},
      {"tab is no blank", "\t" + lowerHash.substr(1), "HashParseError: Non-hex character detected in \t" + lowerHash.substr(1)},
      // Blanks are no hex digits but are not reported as such; the text still needs 64 digits.
      {"blanks in a short text", "ab cd", "HashParseError: Invalid hash length"},
      {"blanks around 64 digits", " " + lowerHash + " ", "HashParseError: Invalid hash length"},
      {"63 digits and a blank", " " + lowerHash.substr(1), "HashParseError: Invalid hash length"},
      {"62 digits and two blanks", lowerHash.substr(0, 31) + "  " + lowerHash.substr(33),
       "HashParseError: Invalid hash length"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SCOPED_TRACE adds the case name to any failure, because every case fails at the same source
    // line inside the loop.
    EXPECT_EQ(node_test::failureOf([&] { node::LedgerHash::parse(c.text); }), c.failure);
  }
}

TEST(LedgerHash, decodesEveryDigitOfEitherCaseWhereverItStands) {
  struct Case {
    const char* name;
    std::string text;
    Bytes bytes;
  };
  // The first case puts each digit 0..f in the high half of a byte and the second puts it in the
  // low half, as in "F0" giving 0xf0. Mixing the cases shows that upper and lower case decode
  // alike in both halves.
  const Case cases[] = {
      {"every digit in order, lower case",
       "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
       {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
        0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}},
      {"shifted by one, mixed case",
       "F0123456789ABCDEf0123456789abcdeF0123456789aBcDeF0123456789AbCdE",
       {0xf0, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde,
        0xf0, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde}},
      {"the extremes", std::string(62, '0') + "fF",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const node::LedgerHash hash = node::LedgerHash::parse(c.text);
    EXPECT_EQ(Bytes(hash.bytes().begin(), hash.bytes().end()), c.bytes);
  }
}

TEST(LedgerHash, refusesTheNeighboursOfTheDigitRangesAtEveryPosition) {
  // The characters just outside '0'..'9', 'A'..'F' and 'a'..'f', and bytes that are a digit
  // with the top bit set.
  const char neighbours[] = {'/', ':', '@', 'G', '`', 'g', '\x7f', '\xb0', '\xc1', '\xe6', '\xff'};
  // 64 positions times 11 neighbours make 704 parses. Each must fail as non-hex, and the message
  // must quote the whole altered text.
  for (std::size_t at = 0; at < 64; ++at) {
    for (const char c : neighbours) {
      std::string text = lowerHash;
      text[at] = c;
      // The cast to unsigned char with a unary plus prints the byte as a number from 0 to 255, so
      // '\xb0' shows as 176 and not as a negative value or a raw character.
      SCOPED_TRACE(testing::Message() << "byte " << +static_cast<unsigned char>(c) << " at " << at);
      EXPECT_EQ(node_test::failureOf([&] { node::LedgerHash::parse(text); }),
                "HashParseError: Non-hex character detected in " + text);
    }
  }
}

// The lower-case canonical text that the upper-case and mixed-case spellings below are checked
// against.
const std::string zeroAddress = "z1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqsggv2f";

TEST(LedgerAddress, parsesBech32AndGivesBackTheLowerCaseText) {
  struct Case {
    const char* name;
    std::string text;
    std::string hrp;
    Bytes core;
    std::string canonical;
  };
  const Case cases[] = {
      {"all-zero core", zeroAddress, "z", Bytes(20, 0), zeroAddress},
      {"upper case", "Z1QQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQSGGV2F", "z", Bytes(20, 0), zeroAddress},
      {"real account",
       "z1qzal6c5s9rjnnxd2z7dvdhjxpmmj4fmw56a0mz",
       "z",
       {0x00, 0xbb, 0xfd, 0x62, 0x90, 0x28, 0xe5, 0x39, 0x99, 0xaa,
        0x17, 0x9a, 0xc6, 0xde, 0x46, 0x0e, 0xf7, 0x2a, 0xa7, 0x6e},
       "z1qzal6c5s9rjnnxd2z7dvdhjxpmmj4fmw56a0mz"},
      // Address parsing checks neither the hrp nor the core length.
      {"token standard text", "zts1qqqqqqqqqqqqqqqqtq587y", "zts", Bytes(10, 0), "zts1qqqqqqqqqqqqqqqqtq587y"},
      {"BIP-173 vector", "A12UEL5L", "a", {}, "a12uel5l"},
  };
  // Each case also puts the parsed address and a parse of its canonical text into one set. A size
  // of 1 shows that input case changes neither equality nor the hash.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const node::LedgerAddress address = node::LedgerAddress::parse(c.text);
    EXPECT_EQ(address.hrp(), c.hrp);
    EXPECT_EQ(address.core(), c.core);
    EXPECT_EQ(address.text(), c.canonical);
    // Texts of one address in either case are one key.
    const std::unordered_set<node::LedgerAddress> keys{address, node::LedgerAddress::parse(c.canonical)};
    EXPECT_EQ(keys.size(), 1u);
  }
}

TEST(LedgerAddress, refusesLongOrInvalidTexts) {
  struct Case {
    const char* name;
    std::string text;
    const char* failure;
  };
  // An address text may have at most 40 characters, and that limit is checked before the checksum.
  // Padding faults raise InvalidPaddingError, not Bech32Error. An empty text fails on its missing
  // '1' separator.
  const Case cases[] = {
      {"41 characters with a right checksum", "zz1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqnr5lwt",
       "Bech32Error: bech32 text too long: 41 characters, at most 40"},
      {"mixed case", "Z1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqsggv2f",
       "Bech32Error: mixed case in bech32 text \"Z1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqsggv2f\""},
      {"set padding bit", "z1la83qp4l", "InvalidPaddingError: Invalid padding: Non zero"},
      {"whole group of padding", "z1q9dwdse", "InvalidPaddingError: Invalid padding: Illegal zero padding"},
      {"empty", "", "Bech32Error: no separator '1' in bech32 text \"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(node_test::failureOf([&] { node::LedgerAddress::parse(c.text); }), c.failure);
  }
}

TEST(LedgerAddress, comparesHrpAndCoreAndBuildsFromParts) {
  const node::LedgerAddress parsed = node::LedgerAddress::parse(zeroAddress);
  EXPECT_EQ(parsed, node::LedgerAddress("z", Bytes(20, 0)));
  // The hrp "Z" is printed in lower case, so a value built from parts gives the same text as the
  // parsed one.
  EXPECT_EQ(node::LedgerAddress("Z", Bytes(20, 0)).text(), zeroAddress);
  EXPECT_FALSE(parsed == node::LedgerAddress("z", Bytes(19, 0)));
  EXPECT_FALSE(parsed == node::LedgerAddress("y", Bytes(20, 0)));
  EXPECT_FALSE(parsed == node::LedgerAddress{});
  EXPECT_EQ(node::LedgerAddress{}.text(), "");
  // The text has hrp, '1', 32 data characters for 20 bytes and 6 checksum characters: 1+1+32+6 =
  // 40 with "z". The hrp "zz" makes 41, so building from parts hits the same length limit as
  // parsing.
  EXPECT_EQ(node_test::failureOf([] { node::LedgerAddress("zz", Bytes(20, 0)); }),
            "Bech32Error: bech32 text too long: 41 characters, at most 40");
}

// Texts parsed again, among more others than the parser keeps at hand, give what they gave the
// first time; a refused text is refused again after its lower-case form was parsed.
TEST(LedgerAddress, parsesATextAgainAsTheFirstTime) {
  std::vector<std::string> texts;
  std::vector<Bytes> cores;
  // 600 distinct cores, with i split over two bytes: i = 300 gives core[0] = 44 and core[1] = 1.
  for (int i = 0; i < 600; ++i) {
    Bytes core(20, 0);
    core[0] = static_cast<std::uint8_t>(i & 0xff);
    core[1] = static_cast<std::uint8_t>(i >> 8);
    texts.push_back(node::LedgerAddress("z", core).text());
    cores.push_back(core);
  }
  // The second round parses each text again after all 600 have been parsed once. Both rounds must
  // give the same core and text.
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const node::LedgerAddress address = node::LedgerAddress::parse(texts[i]);
      // ASSERT ends the test at the first mismatch, so a fault among 1200 parses reports once,
      // naming the text.
      ASSERT_EQ(address.core(), cores[i]) << texts[i];
      ASSERT_EQ(address.text(), texts[i]);
    }
  }
  const std::string mixed = "Z1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqsggv2f";
  // The mixed-case spelling is refused in both rounds, even after its all-lower and all-upper
  // spellings have been parsed successfully.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(node::LedgerAddress::parse(zeroAddress).text(), zeroAddress);
    EXPECT_EQ(node::LedgerAddress::parse("Z1QQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQQSGGV2F").text(), zeroAddress);
    EXPECT_EQ(node_test::failureOf([&] { node::LedgerAddress::parse(mixed); }),
              "Bech32Error: mixed case in bech32 text \"" + mixed + "\"");
  }
}

TEST(TokenStandardId, parsesATextAgainAsTheFirstTime) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(node::TokenStandardId::parse("zts1znnxxxxxxxxxxxxx9z4ulx").text(), "zts1znnxxxxxxxxxxxxx9z4ulx");
    EXPECT_EQ(node::TokenStandardId::parse("zts1qqqqqqqqqqqqqqqqtq587y").core(), Bytes(10, 0));
    EXPECT_EQ(node::TokenStandardId::parse("ZTS1ZNNXXXXXXXXXXXXX9Z4ULX").text(), "zts1znnxxxxxxxxxxxxx9z4ulx");
    EXPECT_EQ(node_test::failureOf([] { node::TokenStandardId::parse("Zts1znnxxxxxxxxxxxxx9z4ulx"); }),
              "Bech32Error: mixed case in bech32 text \"Zts1znnxxxxxxxxxxxxx9z4ulx\"");
    // Changing the last character from 'x' to 'q' breaks only the checksum. Both rounds must
    // refuse it.
    EXPECT_EQ(node_test::failureOf([] { node::TokenStandardId::parse("zts1znnxxxxxxxxxxxxx9z4ulq"); }),
              "Bech32Error: invalid bech32 checksum in \"zts1znnxxxxxxxxxxxxx9z4ulq\"");
  }
}

TEST(TokenStandardId, parsesZtsTextsOfTenBytes) {
  const node::TokenStandardId znn = node::TokenStandardId::parse("zts1znnxxxxxxxxxxxxx9z4ulx");
  EXPECT_EQ(znn.hrp(), "zts");
  EXPECT_EQ(znn.core(), (Bytes{0x14, 0xe6, 0x63, 0x18, 0xc6, 0x31, 0x8c, 0x63, 0x18, 0xc6}));
  EXPECT_EQ(znn.text(), "zts1znnxxxxxxxxxxxxx9z4ulx");
  EXPECT_EQ(znn, node::TokenStandardId::parse("ZTS1ZNNXXXXXXXXXXXXX9Z4ULX"));
  // The first two entries are one id in two cases and the third is another id, so the set holds
  // two entries.
  const std::unordered_set<node::TokenStandardId> keys{znn, node::TokenStandardId::parse("ZTS1ZNNXXXXXXXXXXXXX9Z4ULX"),
                                                       node::TokenStandardId::parse("zts1qqqqqqqqqqqqqqqqtq587y")};
  EXPECT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys.count(node::TokenStandardId::parse("zts1znnxxxxxxxxxxxxx9z4ulx")), 1u);
  EXPECT_FALSE(znn == node::TokenStandardId::parse("zts1qqqqqqqqqqqqqqqqtq587y"));
  EXPECT_EQ(node::TokenStandardId{}.text(), "");
}

TEST(TokenStandardId, refusesOtherPrefixesSizesAndTexts) {
  struct Case {
    const char* name;
    std::string text;
    const char* failure;
  };
  // "91 characters" is all 'q' with no '1', yet it fails on length, so length is checked first;
  // the limit here is 90, not the address's 40. "padding" has the hrp "z" yet reports padding, so
  // the padding check comes before the prefix check.
  const Case cases[] = {
      {"hrp z", "z1qqqqqqqqqqqqqqqqggkn0q",
       "TokenStandardError: invalid ZTS prefix. Expected \"zts\" but got \"z\""},
      {"20 bytes", "zts1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqpnzgjh",
       "TokenStandardError: invalid ZTS size. Expected 10 but got 20"},
      {"91 characters", std::string(91, 'q'), "Bech32Error: bech32 text too long: 91 characters, at most 90"},
      {"broken checksum", "zts1qqqqqqqqqqqqqqqqtq587q",
       "Bech32Error: invalid bech32 checksum in \"zts1qqqqqqqqqqqqqqqqtq587q\""},
      {"padding", "z1q9dwdse", "InvalidPaddingError: Invalid padding: Illegal zero padding"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(node_test::failureOf([&] { node::TokenStandardId::parse(c.text); }), c.failure);
  }
}

}  // namespace
