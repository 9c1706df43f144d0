#include "node/Records.hpp"

#include <optional>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "LedgerErrorText.hpp"
#include "node/Errors.hpp"
#include "support/TestPaths.hpp"

namespace {

namespace json = boost::json;

using Bytes = std::vector<std::uint8_t>;

// A user send block as the current node writes it, with token and confirmation detail.
constexpr std::string_view blockJson = R"({
  "version": 1, "chainIdentifier": 100, "blockType": 2,
  "hash": "6e9bf5f7512931a4b74d3d1dd20b0f8105a006b1ae059e1535f935e283f2a66c",
  "previousHash": "598fa623dd308bec7163bb375aa7546ec4aced3b71a1c9278709903e69280dbd",
  "height": 2,
  "momentumAcknowledged": {"hash": "0385d849ee33b94c8783288c148e3ae741c2ecec98b08b3f59d6bcc219168fe5", "height": 1},
  "address": "z1qzal6c5s9rjnnxd2z7dvdhjxpmmj4fmw56a0mz",
  "toAddress": "z1qr4pexnnfaexqqz8nscjjcsajy5hdqfkgadvwx",
  "amount": "10000000000",
  "tokenStandard": "zts1znnxxxxxxxxxxxxx9z4ulx",
  "fromBlockHash": "0000000000000000000000000000000000000000000000000000000000000000",
  "descendantBlocks": [],
  "data": "WlchaGk=",
  "fusedPlasma": 21000, "difficulty": 0, "nonce": "0000000000000000",
  "basePlasma": 21000, "usedPlasma": 21000,
  "changesHash": "d3e45796519a8312b6c50f32e49fec272b6ad13f343f1a87dd15f1672059e570",
  "publicKey": "GYyn77OXTL31zPbDBCe/eKir+VCF3hv+LxiOUF3XcJY=",
  "signature": "AAECAw==",
  "token": {"name": "Zenon Coin", "symbol": "ZNN", "domain": "zenon.network",
            "totalSupply": "19500000000000", "decimals": 8,
            "owner": "z1qxemdeddedxpyllarxxxxxxxxxxxxxxxsy3fmg",
            "tokenStandard": "zts1znnxxxxxxxxxxxxx9z4ulx",
            "maxSupply": "4611686018427387903",
            "isBurnable": true, "isMintable": true, "isUtility": true},
  "confirmationDetail": {"numConfirmations": 2, "momentumHeight": 2,
                         "momentumHash": "ea202e600eb999ad1bb46788a46c9bebc7c6795c772cbb1f5a262a29a77da740",
                         "momentumTimestamp": 1000000010},
  "pairedAccountBlock": null
})";

constexpr std::string_view momentumJson = R"({
  "version": 1, "chainIdentifier": 1,
  "hash": "ea202e600eb999ad1bb46788a46c9bebc7c6795c772cbb1f5a262a29a77da740",
  "previousHash": "0385d849ee33b94c8783288c148e3ae741c2ecec98b08b3f59d6bcc219168fe5",
  "height": 2, "timestamp": 1000000010, "data": "",
  "content": [{"address": "z1qzal6c5s9rjnnxd2z7dvdhjxpmmj4fmw56a0mz",
               "hash": "6e9bf5f7512931a4b74d3d1dd20b0f8105a006b1ae059e1535f935e283f2a66c", "height": 2}],
  "changesHash": "d3e45796519a8312b6c50f32e49fec272b6ad13f343f1a87dd15f1672059e570",
  "publicKey": "key", "signature": "sig",
  "producer": "z1qxemdeddedxpyllarxxxxxxxxxxxxxxxsy3fmg"
})";

// One change to a JSON object: the member at a dotted path gets the JSON value `value`, or is
// removed when there is none.
struct Patch {
  std::string path;
  std::optional<std::string> value;
};

json::value patched(std::string_view base, const std::vector<Patch>& patches) {
  json::value root = json::parse(base);
  for (const Patch& p : patches) {
    json::object* object = &root.as_object();
    std::string_view path = p.path;
    for (std::size_t dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.')) {
      object = &object->at(path.substr(0, dot)).as_object();
      path.remove_prefix(dot + 1);
    }
    if (p.value) {
      (*object)[path] = json::parse(*p.value);
    } else {
      object->erase(path);
    }
  }
  return root;
}

json::value block(const std::vector<Patch>& patches = {}) { return patched(blockJson, patches); }

TEST(Records, convertsAnAccountBlockWithItsNestedRecords) {
  const node::AccountBlockRecord r = node::toAccountBlockRecord(block());
  EXPECT_TRUE(r.descendantBlocks.empty());
  EXPECT_EQ(r.basePlasma, 21000);
  EXPECT_EQ(r.usedPlasma, 21000);
  EXPECT_EQ(r.changesHash.text(), "d3e45796519a8312b6c50f32e49fec272b6ad13f343f1a87dd15f1672059e570");
  EXPECT_EQ(r.version, 1);
  EXPECT_EQ(r.blockType, 2);
  EXPECT_EQ(r.fromBlockHash.text(), "0000000000000000000000000000000000000000000000000000000000000000");
  EXPECT_EQ(r.chainIdentifier, 100);
  EXPECT_EQ(r.hash.text(), "6e9bf5f7512931a4b74d3d1dd20b0f8105a006b1ae059e1535f935e283f2a66c");
  EXPECT_EQ(r.previousHash.text(), "598fa623dd308bec7163bb375aa7546ec4aced3b71a1c9278709903e69280dbd");
  EXPECT_EQ(r.height, 2);
  EXPECT_EQ(r.momentumAcknowledged.hash.text(), "0385d849ee33b94c8783288c148e3ae741c2ecec98b08b3f59d6bcc219168fe5");
  EXPECT_EQ(r.momentumAcknowledged.height, 1);
  EXPECT_EQ(r.address.text(), "z1qzal6c5s9rjnnxd2z7dvdhjxpmmj4fmw56a0mz");
  EXPECT_EQ(r.toAddress.text(), "z1qr4pexnnfaexqqz8nscjjcsajy5hdqfkgadvwx");
  EXPECT_EQ(r.amount.value, 10000000000);
  EXPECT_EQ(r.amount.decimal, "10000000000");
  EXPECT_EQ(r.tokenStandard.text(), "zts1znnxxxxxxxxxxxxx9z4ulx");
  EXPECT_EQ(r.fusedPlasma, 21000);
  EXPECT_EQ(r.data, (Bytes{'Z', 'W', '!', 'h', 'i'}));
  EXPECT_EQ(r.difficulty, 0);
  EXPECT_EQ(r.nonce, "0000000000000000");
  ASSERT_EQ(r.publicKey.size(), 32u);
  EXPECT_EQ(r.publicKey.front(), 0x19);
  EXPECT_EQ(r.publicKey.back(), 0x96);
  EXPECT_EQ(r.signature, (Bytes{0, 1, 2, 3}));
  ASSERT_TRUE(r.token.has_value());
  EXPECT_EQ(r.token->name, "Zenon Coin");
  EXPECT_EQ(r.token->symbol, "ZNN");
  EXPECT_EQ(r.token->domain, "zenon.network");
  EXPECT_EQ(r.token->totalSupply.value, 19500000000000);
  EXPECT_EQ(r.token->decimals, 8);
  EXPECT_EQ(r.token->owner.text(), "z1qxemdeddedxpyllarxxxxxxxxxxxxxxxsy3fmg");
  EXPECT_EQ(r.token->tokenStandard.text(), "zts1znnxxxxxxxxxxxxx9z4ulx");
  EXPECT_EQ(r.token->maxSupply.value, 4611686018427387903);
  EXPECT_TRUE(r.token->isBurnable);
  EXPECT_TRUE(r.token->isMintable);
  EXPECT_TRUE(r.token->isUtility);
  ASSERT_TRUE(r.confirmationDetail.has_value());
  EXPECT_EQ(r.confirmationDetail->numConfirmations, 2);
  EXPECT_EQ(r.confirmationDetail->momentumHeight, 2);
  EXPECT_EQ(r.confirmationDetail->momentumHash.text(), "ea202e600eb999ad1bb46788a46c9bebc7c6795c772cbb1f5a262a29a77da740");
  EXPECT_EQ(r.confirmationDetail->momentumTimestamp, 1000000010);
  EXPECT_TRUE(r.pairedAccountBlock.empty());
}

TEST(Records, convertsOptionalAndEmptyBlockMembers) {
  // What each case changes shows in these fields; the unchanged block has 5 data bytes, a
  // 32-byte key, a 4-byte signature, a token, a confirmation detail and an acknowledged height 1.
  struct Case {
    const char* name;
    std::vector<Patch> patches;
    std::size_t dataSize;
    std::size_t publicKeySize;
    std::size_t signatureSize;
    bool hasToken;
    bool hasConfirmation;
    std::optional<std::int64_t> acknowledgedHeight;
  };
  const Case cases[] = {
      {"unchanged", {}, 5, 32, 4, true, true, 1},
      {"data null", {{"data", "null"}}, 0, 32, 4, true, true, 1},
      {"data absent", {{"data", std::nullopt}}, 0, 32, 4, true, true, 1},
      {"data empty", {{"data", "\"\""}}, 0, 32, 4, true, true, 1},
      {"publicKey and signature null", {{"publicKey", "null"}, {"signature", "null"}}, 5, 0, 0, true, true, 1},
      {"publicKey and signature absent", {{"publicKey", std::nullopt}, {"signature", std::nullopt}}, 5, 0, 0, true, true, 1},
      {"token and confirmation detail absent", {{"token", std::nullopt}, {"confirmationDetail", std::nullopt}},
       5, 32, 4, false, false, 1},
      {"token and confirmation detail null", {{"token", "null"}, {"confirmationDetail", "null"}}, 5, 32, 4, false, false, 1},
      {"acknowledged height null", {{"momentumAcknowledged.height", "null"}}, 5, 32, 4, true, true, std::nullopt},
      {"acknowledged height absent", {{"momentumAcknowledged.height", std::nullopt}}, 5, 32, 4, true, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    node::AccountBlockRecord r;
    ASSERT_EQ(node_test::failureOf([&] { r = node::toAccountBlockRecord(block(c.patches)); }), "no error");
    EXPECT_EQ(r.data.size(), c.dataSize);
    EXPECT_EQ(r.publicKey.size(), c.publicKeySize);
    EXPECT_EQ(r.signature.size(), c.signatureSize);
    EXPECT_EQ(r.token.has_value(), c.hasToken);
    EXPECT_EQ(r.confirmationDetail.has_value(), c.hasConfirmation);
    EXPECT_EQ(r.momentumAcknowledged.height, c.acknowledgedHeight);
    EXPECT_TRUE(r.descendantBlocks.empty());
    EXPECT_TRUE(r.pairedAccountBlock.empty());
  }
}

TEST(Records, refusesBlocksWithAMissingOrWrongMember) {
  struct Case {
    const char* name;
    std::vector<Patch> patches;
    const char* failure;
  };
  const Case cases[] = {
      {"descendantBlocks absent", {{"descendantBlocks", std::nullopt}},
       "RecordConversionError: member \"descendantBlocks\" is missing: expected an array"},
      {"descendantBlocks null", {{"descendantBlocks", "null"}},
       "RecordConversionError: member \"descendantBlocks\" is null: expected an array"},
      {"descendant not an object", {{"descendantBlocks", "[5]"}},
       "RecordConversionError: member \"descendantBlocks[0]\": expected an object, got the integer 5"},
      {"descendant incomplete", {{"descendantBlocks", "[{\"descendantBlocks\": []}]"}},
       "RecordConversionError: member \"descendantBlocks[0].basePlasma\" is missing: expected an integer"},
      {"height as a string", {{"height", "\"5\""}},
       "RecordConversionError: member \"height\": expected an integer, got the string \"5\""},
      {"height with a fraction", {{"height", "5.0"}},
       "RecordConversionError: member \"height\": expected an integer, got the number 5 with a fraction or exponent"},
      {"height with an exponent", {{"height", "5e0"}},
       "RecordConversionError: member \"height\": expected an integer, got the number 5 with a fraction or exponent"},
      {"height a decimal fraction", {{"height", "0.1"}},
       "RecordConversionError: member \"height\": expected an integer, got the number 0.1 with a fraction or exponent"},
      {"height beyond int64", {{"height", "18446744073709551615"}},
       "RecordConversionError: member \"height\": the integer 18446744073709551615 lies beyond the signed 64-bit range"},
      {"blockType true", {{"blockType", "true"}},
       "RecordConversionError: member \"blockType\": expected an integer, got true"},
      {"nonce a number", {{"nonce", "5"}},
       "RecordConversionError: member \"nonce\": expected a string, got the integer 5"},
      {"nonce absent", {{"nonce", std::nullopt}},
       "RecordConversionError: member \"nonce\" is missing: expected a string"},
      {"momentumAcknowledged null", {{"momentumAcknowledged", "null"}},
       "RecordConversionError: member \"momentumAcknowledged\" is null: expected an object"},
      {"momentumAcknowledged height a string", {{"momentumAcknowledged.height", "\"x\""}},
       "RecordConversionError: member \"momentumAcknowledged.height\": expected an integer, got the string \"x\""},
      {"publicKey empty", {{"publicKey", "\"\""}},
       "RecordConversionError: member \"publicKey\": expected base64 bytes, got the empty string"},
      {"signature empty", {{"signature", "\"\""}},
       "RecordConversionError: member \"signature\": expected base64 bytes, got the empty string"},
      {"data not base64", {{"data", "\"Zm9!\""}},
       "Base64Error: member \"data\": invalid base64 character '!' at offset 3"},
      {"data an array", {{"data", "[]"}},
       "RecordConversionError: member \"data\": expected a string, got an array"},
      {"publicKey without padding", {{"publicKey", "\"AAE\""}},
       "Base64Error: member \"publicKey\": invalid base64 length 3: not a multiple of 4"},
      {"hash not hex", {{"hash", "\"zz\""}}, "HashParseError: Non-hex character detected in zz"},
      {"hash a number", {{"hash", "1"}},
       "RecordConversionError: member \"hash\": expected a string, got the integer 1"},
      {"address with a bad checksum", {{"address", "\"z1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqsggv2q\""}},
       "Bech32Error: invalid bech32 checksum in \"z1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqsggv2q\""},
      {"tokenStandard with hrp z", {{"tokenStandard", "\"z1qqqqqqqqqqqqqqqqggkn0q\""}},
       "TokenStandardError: invalid ZTS prefix. Expected \"zts\" but got \"z\""},
      {"token not an object", {{"token", "\"ZNN\""}},
       "RecordConversionError: member \"token\": expected an object, got the string \"ZNN\""},
      {"token flag a string", {{"token.isBurnable", "\"yes\""}},
       "RecordConversionError: member \"token.isBurnable\": expected a boolean, got the string \"yes\""},
      {"token owner absent", {{"token.owner", std::nullopt}},
       "RecordConversionError: member \"token.owner\" is missing: expected a string"},
      {"confirmation detail without timestamp", {{"confirmationDetail.momentumTimestamp", "null"}},
       "RecordConversionError: member \"confirmationDetail.momentumTimestamp\" is null: expected an integer"},
      // A member is found by its exact name only, whatever other members the object holds.
      {"hash under a name of the same length and ends", {{"hash", std::nullopt}, {"hAsh", "\"00\""}},
       "RecordConversionError: member \"hash\" is missing: expected a string"},
      {"nonce under a longer name", {{"nonce", std::nullopt}, {"nonces", "\"0000000000000000\""}},
       "RecordConversionError: member \"nonce\" is missing: expected a string"},
      {"height under a shorter name", {{"height", std::nullopt}, {"heigh", "2"}},
       "RecordConversionError: member \"height\" is missing: expected an integer"},
      {"token name under a name of the same length and ends", {{"token.name", std::nullopt}, {"token.nAme", "\"x\""}},
       "RecordConversionError: member \"token.name\" is missing: expected a string"},
      {"paired block incomplete", {{"pairedAccountBlock", "{\"descendantBlocks\": [], \"basePlasma\": 1}"}},
       "RecordConversionError: member \"pairedAccountBlock.usedPlasma\" is missing: expected an integer"},
      {"long string value cut in the message", {{"height", "\"" + std::string(70, 'x') + "\""}},
       "RecordConversionError: member \"height\": expected an integer, got the string "
       "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"..."},
      {"long string cut before a UTF-8 sequence", {{"height", "\"" + std::string(63, 'x') + "\u00e9\""}},
       "RecordConversionError: member \"height\": expected an integer, got the string "
       "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(node_test::failureOf([&] { node::toAccountBlockRecord(block(c.patches)); }), c.failure);
  }
}

TEST(Records, ignoresMembersItDoesNotRead) {
  const node::AccountBlockRecord r = node::toAccountBlockRecord(
      block({{"Hash", "5"}, {"hashes", "\"x\""}, {"nonce2", "null"}, {"heigth", "[]"}, {"", "1"},
             {"token.Name", "7"}, {"extra", "{\"hash\": 1}"}}));
  EXPECT_EQ(r.hash.text(), "6e9bf5f7512931a4b74d3d1dd20b0f8105a006b1ae059e1535f935e283f2a66c");
  EXPECT_EQ(r.nonce, "0000000000000000");
  EXPECT_EQ(r.height, 2);
  ASSERT_TRUE(r.token.has_value());
  EXPECT_EQ(r.token->name, "Zenon Coin");
}

TEST(Records, reportsTheEarlierMemberOfTwoFaults) {
  struct Case {
    const char* name;
    std::vector<Patch> patches;
    const char* failure;
  };
  const Case cases[] = {
      {"version before blockType", {{"blockType", "\"x\""}, {"version", "\"x\""}},
       "RecordConversionError: member \"version\": expected an integer, got the string \"x\""},
      {"descendants before everything", {{"basePlasma", "null"}, {"descendantBlocks", "[1]"}},
       "RecordConversionError: member \"descendantBlocks[0]\": expected an object, got the integer 1"},
      {"changesHash before version", {{"version", "null"}, {"changesHash", "\"0g\""}},
       "HashParseError: Non-hex character detected in 0g"},
      {"usedPlasma before changesHash", {{"changesHash", "\"0g\""}, {"usedPlasma", "1.5"}},
       "RecordConversionError: member \"usedPlasma\": expected an integer, got the number 1.5 with a fraction or exponent"},
      {"signature before token", {{"token.name", "null"}, {"signature", "\"\""}},
       "RecordConversionError: member \"signature\": expected base64 bytes, got the empty string"},
      {"token before confirmation detail", {{"confirmationDetail", "1"}, {"token.name", "null"}},
       "RecordConversionError: member \"token.name\" is null: expected a string"},
      {"amount before tokenStandard", {{"tokenStandard", "\"x\""}, {"amount", "\"x\""}},
       "RecordConversionError: member \"amount\": the string \"x\" is no decimal amount (an optional '-' and digits)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(node_test::failureOf([&] { node::toAccountBlockRecord(block(c.patches)); }), c.failure);
  }
}

TEST(Records, readsAmountsFromNumbersAndDecimalStrings) {
  struct Case {
    const char* json;
    std::optional<std::int64_t> value;
    const char* decimal;
  };
  const Case cases[] = {
      {"12", 12, "12"},
      {"12.7", 12, "12"},
      {"-3.5", -3, "-3"},
      {"-0.5", 0, "0"},
      {"1e3", 1000, "1000"},
      {"9223372036854775807", 9223372036854775807, "9223372036854775807"},
      {"-9223372036854775808", INT64_MIN, "-9223372036854775808"},
      {"18446744073709551615", std::nullopt, "18446744073709551615"},
      {"18446744073709551616", std::nullopt, "18446744073709551616"},
      {"1e30", std::nullopt, "1000000000000000019884624838656"},
      {"-1e19", std::nullopt, "-10000000000000000000"},
      {"\"12\"", 12, "12"},
      {"\"-12\"", -12, "-12"},
      {"\"007\"", 7, "7"},
      {"\"0\"", 0, "0"},
      {"\"-000\"", 0, "0"},
      {"\"9223372036854775807\"", 9223372036854775807, "9223372036854775807"},
      {"\"9223372036854775808\"", std::nullopt, "9223372036854775808"},
      {"\"-9223372036854775808\"", INT64_MIN, "-9223372036854775808"},
      {"\"-9223372036854775809\"", std::nullopt, "-9223372036854775809"},
      {"\"000123456789012345678901234567890\"", std::nullopt, "123456789012345678901234567890"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    node::AccountBlockRecord r;
    ASSERT_EQ(node_test::failureOf([&] { r = node::toAccountBlockRecord(block({{"amount", c.json}})); }),
              "no error");
    EXPECT_EQ(r.amount.value, c.value);
    EXPECT_EQ(r.amount.decimal, c.decimal);
  }
}

TEST(Records, refusesAmountsThatAreNoNumberOrDecimalString) {
  struct Case {
    const char* json;
    const char* failure;
  };
  const Case cases[] = {
      {"\"\"", "RecordConversionError: member \"amount\": the string \"\" is no decimal amount (an optional '-' and digits)"},
      {"\"+1\"", "RecordConversionError: member \"amount\": the string \"+1\" is no decimal amount (an optional '-' and digits)"},
      {"\"1.5\"", "RecordConversionError: member \"amount\": the string \"1.5\" is no decimal amount (an optional '-' and digits)"},
      {"\" 1\"", "RecordConversionError: member \"amount\": the string \" 1\" is no decimal amount (an optional '-' and digits)"},
      {"\"1 \"", "RecordConversionError: member \"amount\": the string \"1 \" is no decimal amount (an optional '-' and digits)"},
      {"\"0x10\"", "RecordConversionError: member \"amount\": the string \"0x10\" is no decimal amount (an optional '-' and digits)"},
      {"\"-\"", "RecordConversionError: member \"amount\": the string \"-\" is no decimal amount (an optional '-' and digits)"},
      {"\"--1\"", "RecordConversionError: member \"amount\": the string \"--1\" is no decimal amount (an optional '-' and digits)"},
      {"\"1e3\"", "RecordConversionError: member \"amount\": the string \"1e3\" is no decimal amount (an optional '-' and digits)"},
      {"\"\\u0661\"", "RecordConversionError: member \"amount\": the string \"\xd9\xa1\" is no decimal amount (an optional '-' and digits)"},
      {"\"1\\n\"", "RecordConversionError: member \"amount\": the string \"1\\n\" is no decimal amount (an optional '-' and digits)"},
      {"1e400", "RecordConversionError: member \"amount\": the number inf is no finite amount"},
      {"-1e400", "RecordConversionError: member \"amount\": the number -inf is no finite amount"},
      {"true", "RecordConversionError: member \"amount\": expected an amount (a number or a string of decimal digits), got true"},
      {"{}", "RecordConversionError: member \"amount\": expected an amount (a number or a string of decimal digits), got an object"},
      {"null", "RecordConversionError: member \"amount\" is null: expected an amount (a number or a string of decimal digits)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(node_test::failureOf([&] { node::toAccountBlockRecord(block({{"amount", c.json}})); }), c.failure);
  }
}

TEST(Records, readsTokenSuppliesLikeAmounts) {
  const node::AccountBlockRecord r = node::toAccountBlockRecord(
      block({{"token.totalSupply", "\"340282366920938463463374607431768211455\""}, {"token.maxSupply", "7.9"}}));
  ASSERT_TRUE(r.token.has_value());
  EXPECT_EQ(r.token->totalSupply.value, std::nullopt);
  EXPECT_EQ(r.token->totalSupply.decimal, "340282366920938463463374607431768211455");
  EXPECT_EQ(r.token->maxSupply.value, 7);
  EXPECT_EQ(node_test::failureOf([] { node::toAccountBlockRecord(block({{"token.maxSupply", "\"1.0\""}})); }),
            "RecordConversionError: member \"token.maxSupply\": the string \"1.0\" is no decimal amount (an optional '-' and digits)");
}

TEST(Records, comparesTokensByTokenStandardOnly) {
  const node::TokenRecord znn = node::toTokenRecord(block().at("token"));
  const node::TokenRecord renamed = node::toTokenRecord(
      patched(json::serialize(block().at("token")), {{"name", "\"Other\""}, {"decimals", "2"}}));
  const node::TokenRecord qsr = node::toTokenRecord(
      patched(json::serialize(block().at("token")), {{"tokenStandard", "\"zts1qqqqqqqqqqqqqqqqtq587y\""}}));
  EXPECT_EQ(znn, renamed);
  EXPECT_FALSE(znn == qsr);
}

// Builds `depth` account blocks, each nested in the member `member` of the one before.
json::value nestedBlocks(std::size_t depth, const char* member) {
  json::value inner = block();
  for (std::size_t level = 1; level < depth; ++level) {
    json::value outer = block();
    if (std::string_view{member} == "descendantBlocks") {
      outer.as_object()[member] = json::array{std::move(inner)};
    } else {
      outer.as_object()[member] = std::move(inner);
    }
    inner = std::move(outer);
  }
  return inner;
}

TEST(Records, convertsNestingUpTo64BlocksDeepAndRefusesDeeper) {
  struct Case {
    const char* member;
    const char* step;
  };
  const Case cases[] = {{"descendantBlocks", "descendantBlocks[0]"}, {"pairedAccountBlock", "pairedAccountBlock"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    EXPECT_EQ(node_test::failureOf([&] { node::toAccountBlockRecord(nestedBlocks(64, c.member)); }), "no error");
    std::string path = c.step;
    for (int level = 1; level < 64; ++level) {
      path += std::string{"."} + c.step;
    }
    EXPECT_EQ(node_test::failureOf([&] { node::toAccountBlockRecord(nestedBlocks(65, c.member)); }),
              "RecordConversionError: member \"" + path + "\": account blocks nested deeper than 64 levels");
  }
  const node::AccountBlockRecord two = node::toAccountBlockRecord(nestedBlocks(2, "pairedAccountBlock"));
  ASSERT_EQ(two.pairedAccountBlock.size(), 1u);
  EXPECT_TRUE(two.pairedAccountBlock[0].pairedAccountBlock.empty());
}

TEST(Records, convertsMomentums) {
  const node::MomentumRecord m = node::toMomentumRecord(patched(momentumJson, {}));
  EXPECT_EQ(m.version, 1);
  EXPECT_EQ(m.chainIdentifier, 1);
  EXPECT_EQ(m.hash.text(), "ea202e600eb999ad1bb46788a46c9bebc7c6795c772cbb1f5a262a29a77da740");
  EXPECT_EQ(m.previousHash.text(), "0385d849ee33b94c8783288c148e3ae741c2ecec98b08b3f59d6bcc219168fe5");
  EXPECT_EQ(m.height, 2);
  EXPECT_EQ(m.timestamp, 1000000010);
  EXPECT_TRUE(m.data.empty());
  ASSERT_EQ(m.content.size(), 1u);
  EXPECT_EQ(m.content[0].address.text(), "z1qzal6c5s9rjnnxd2z7dvdhjxpmmj4fmw56a0mz");
  EXPECT_EQ(m.content[0].hash.text(), "6e9bf5f7512931a4b74d3d1dd20b0f8105a006b1ae059e1535f935e283f2a66c");
  EXPECT_EQ(m.content[0].height, 2);
  EXPECT_EQ(m.changesHash.text(), "d3e45796519a8312b6c50f32e49fec272b6ad13f343f1a87dd15f1672059e570");
  EXPECT_EQ(m.publicKey, "key");
  EXPECT_EQ(m.signature, "sig");
  EXPECT_EQ(m.producer.text(), "z1qxemdeddedxpyllarxxxxxxxxxxxxxxxsy3fmg");

  const node::MomentumRecord bare = node::toMomentumRecord(
      patched(momentumJson, {{"publicKey", std::nullopt}, {"signature", "null"}, {"data", "\"AAE=\""},
                             {"content", "[]"}}));
  EXPECT_EQ(bare.publicKey, "");
  EXPECT_EQ(bare.signature, "");
  EXPECT_EQ(bare.data, (Bytes{0, 1}));
  EXPECT_TRUE(bare.content.empty());

  const node::AccountHeaderRecord header = node::toAccountHeaderRecord(
      json::parse(R"({"address": "z1qzal6c5s9rjnnxd2z7dvdhjxpmmj4fmw56a0mz",
                      "hash": "6e9bf5f7512931a4b74d3d1dd20b0f8105a006b1ae059e1535f935e283f2a66c"})"));
  EXPECT_FALSE(header.height.has_value());
}

TEST(Records, refusesMomentumsWithAMissingOrWrongMember) {
  struct Case {
    const char* name;
    std::vector<Patch> patches;
    const char* failure;
  };
  const Case cases[] = {
      {"data null", {{"data", "null"}}, "RecordConversionError: member \"data\" is null: expected a string"},
      {"data absent", {{"data", std::nullopt}}, "RecordConversionError: member \"data\" is missing: expected a string"},
      {"height 5.0", {{"height", "5.0"}},
       "RecordConversionError: member \"height\": expected an integer, got the number 5 with a fraction or exponent"},
      {"content entry null", {{"content", "[null]"}},
       "RecordConversionError: member \"content[0]\" is null: expected an object"},
      {"content entry without hash", {{"content", "[{\"address\": \"z1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqsggv2f\"}]"}},
       "RecordConversionError: member \"content[0].hash\" is missing: expected a string"},
      {"publicKey a number", {{"publicKey", "1"}},
       "RecordConversionError: member \"publicKey\": expected a string, got the integer 1"},
      {"producer empty", {{"producer", "\"\""}}, "Bech32Error: no separator '1' in bech32 text \"\""},
      {"timestamp before data", {{"data", "null"}, {"timestamp", "\"now\""}},
       "RecordConversionError: member \"timestamp\": expected an integer, got the string \"now\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(node_test::failureOf([&] { node::toMomentumRecord(patched(momentumJson, c.patches)); }), c.failure);
  }
}

std::string pageJson(const std::string& list) {
  return R"({"count": 9, "list": )" + list + "}";
}

std::string detailedJson(const std::string& blocks, std::string_view momentum) {
  return R"({"momentum": )" + std::string{momentum} + R"(, "blocks": )" + blocks + "}";
}

TEST(Records, convertsPagesOfDetailedMomentums) {
  const node::DetailedMomentumPage page = node::toDetailedMomentumPage(
      json::parse(pageJson("[" + detailedJson("[" + std::string{blockJson} + "]", momentumJson) + "]")));
  EXPECT_EQ(page.count, 9);
  ASSERT_TRUE(page.list.has_value());
  ASSERT_EQ(page.list->size(), 1u);
  ASSERT_EQ((*page.list)[0].blocks.size(), 1u);
  EXPECT_EQ((*page.list)[0].blocks[0].blockType, 2);
  EXPECT_EQ((*page.list)[0].momentum.height, 2);

  struct Case {
    const char* name;
    std::string json;
    bool hasList;
  };
  const Case cases[] = {
      {"list null", R"({"count": 1, "list": null})", false},
      {"list absent", R"({})", false},
      {"list empty", R"({"count": null, "list": []})", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const node::DetailedMomentumPage p = node::toDetailedMomentumPage(json::parse(c.json));
    EXPECT_EQ(p.list.has_value(), c.hasList);
    if (p.list) {
      EXPECT_TRUE(p.list->empty());
    }
  }
}

TEST(Records, refusesPagesAndNamesThePathThroughThem) {
  const std::string badAmountBlock = json::serialize(block({{"amount", "\"1.5\""}}));
  const std::string goodDetailed = detailedJson("[]", momentumJson);
  struct Case {
    const char* name;
    std::string json;
    const char* failure;
  };
  const Case cases[] = {
      {"result null", "null", "RecordConversionError: expected an object for DetailedMomentumPage, got null"},
      {"result an array", "[]", "RecordConversionError: expected an object for DetailedMomentumPage, got an array"},
      {"list an object", R"({"list": {}})", "RecordConversionError: member \"list\": expected an array, got an object"},
      {"count before list", R"({"list": 5, "count": "9"})",
       "RecordConversionError: member \"count\": expected an integer, got the string \"9\""},
      {"bad amount deep inside", pageJson("[" + goodDetailed + "," + goodDetailed + "," +
                                          detailedJson("[" + std::string{blockJson} + "," + badAmountBlock + "]", momentumJson) + "]"),
       "RecordConversionError: member \"list[2].blocks[1].amount\": the string \"1.5\" is no decimal amount (an optional '-' and digits)"},
      {"blocks before momentum", pageJson("[" + detailedJson("[" + badAmountBlock + "]", "null") + "]"),
       "RecordConversionError: member \"list[0].blocks[0].amount\": the string \"1.5\" is no decimal amount (an optional '-' and digits)"},
      {"momentum null", pageJson("[" + detailedJson("[]", "null") + "]"),
       "RecordConversionError: member \"list[0].momentum\" is null: expected an object"},
      {"momentum height", pageJson("[" + detailedJson("[]", json::serialize(patched(momentumJson, {{"height", "-1.0"}}))) + "]"),
       "RecordConversionError: member \"list[0].momentum.height\": expected an integer, got the number -1 with a fraction or exponent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(node_test::failureOf([&] { node::toDetailedMomentumPage(json::parse(c.json)); }), c.failure);
  }
  EXPECT_EQ(node_test::failureOf([] { node::toAccountBlockRecord(json::value{}); }),
            "RecordConversionError: expected an object for AccountBlockRecord, got null");
  EXPECT_EQ(node_test::failureOf([] { node::toMomentumRecord(json::value(5)); }),
            "RecordConversionError: expected an object for MomentumRecord, got the integer 5");
}

TEST(Records, convertsTheNodeSampleOfAccountBlocks) {
  const json::value sample =
      json::parse(test_support::readFile(test_support::sharedDir() / "node-samples" / "account-blocks.json"));
  const json::array& list = sample.at("list").as_array();
  ASSERT_EQ(list.size(), 1u);
  const node::AccountBlockRecord r = node::toAccountBlockRecord(list[0]);
  EXPECT_EQ(r.blockType, 2);
  EXPECT_EQ(r.hash.text(), "6e9bf5f7512931a4b74d3d1dd20b0f8105a006b1ae059e1535f935e283f2a66c");
  EXPECT_EQ(r.amount.value, 10000000000);
  EXPECT_TRUE(r.data.empty());
  EXPECT_EQ(r.publicKey.size(), 32u);
  ASSERT_EQ(r.signature.size(), 64u);
  EXPECT_EQ(r.signature.front(), 0xd7);
  EXPECT_EQ(r.signature.back(), 0x03);
  ASSERT_TRUE(r.token.has_value());
  EXPECT_EQ(r.token->totalSupply.value, 19500000000000);
  EXPECT_EQ(r.token->maxSupply.decimal, "4611686018427387903");
  ASSERT_TRUE(r.confirmationDetail.has_value());
  EXPECT_EQ(r.confirmationDetail->momentumTimestamp, 1000000010);

  ASSERT_EQ(r.pairedAccountBlock.size(), 1u);
  const node::AccountBlockRecord& paired = r.pairedAccountBlock[0];
  EXPECT_EQ(paired.blockType, 3);
  EXPECT_EQ(paired.fromBlockHash, r.hash);
  EXPECT_EQ(paired.toAddress.text(), "z1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqsggv2f");
  EXPECT_EQ(paired.amount.value, 0);
  EXPECT_EQ(paired.tokenStandard.text(), "zts1qqqqqqqqqqqqqqqqtq587y");
  EXPECT_FALSE(paired.token.has_value());
  ASSERT_TRUE(paired.confirmationDetail.has_value());
  EXPECT_EQ(paired.confirmationDetail->momentumHeight, 3);
  EXPECT_TRUE(paired.pairedAccountBlock.empty());
}

}  // namespace
