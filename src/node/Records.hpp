#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "node/LedgerAddress.hpp"
#include "node/LedgerHash.hpp"
#include "node/TokenStandardId.hpp"

namespace node {

using Bytes = std::vector<std::uint8_t>;

/// An amount or a supply as the node sends it: a JSON number (fraction dropped) or a JSON text of
/// decimal digits. `value` is set when the amount fits a signed 64-bit integer; `decimal` always
/// holds its exact decimal text ("-" and digits, no leading zeros).
struct Amount {
  std::optional<std::int64_t> value;
  std::string decimal;
};

/// An entry of a momentum's content: one account chain entry that the momentum confirms.
struct AccountHeaderRecord {
  LedgerAddress address;
  LedgerHash hash;
  std::optional<std::int64_t> height;
};

/// A momentum, the ledger's unit of confirmation.
struct MomentumRecord {
  std::int64_t version = 0;
  std::int64_t chainIdentifier = 0;
  LedgerHash hash;
  LedgerHash previousHash;
  std::int64_t height = 0;
  std::int64_t timestamp = 0;
  Bytes data;
  std::vector<AccountHeaderRecord> content;
  LedgerHash changesHash;
  std::string publicKey;
  std::string signature;
  LedgerAddress producer;
};

/// A hash with the height it belongs to.
struct HashHeightRecord {
  LedgerHash hash;
  std::optional<std::int64_t> height;
};

/// Where and when an account block was confirmed.
struct ConfirmationDetailRecord {
  std::int64_t numConfirmations = 0;
  std::int64_t momentumHeight = 0;
  LedgerHash momentumHash;
  std::int64_t momentumTimestamp = 0;
};

/// The token named by an account block, when the node includes it.
struct TokenRecord {
  std::string name;
  std::string symbol;
  std::string domain;
  Amount totalSupply;
  std::int64_t decimals = 0;
  LedgerAddress owner;
  TokenStandardId tokenStandard;
  Amount maxSupply;
  bool isBurnable = false;
  bool isMintable = false;
  bool isUtility = false;

  /// Equal when the token standards are equal; no other field takes part.
  friend bool operator==(const TokenRecord& a, const TokenRecord& b) {
    return a.tokenStandard == b.tokenStandard;
  }
};

/// One entry of an account's chain.
struct AccountBlockRecord {
  std::vector<AccountBlockRecord> descendantBlocks;
  std::int64_t basePlasma = 0;
  std::int64_t usedPlasma = 0;
  LedgerHash changesHash;
  std::int64_t version = 0;
  std::int64_t blockType = 0;
  LedgerHash fromBlockHash;
  std::int64_t chainIdentifier = 0;
  LedgerHash hash;
  LedgerHash previousHash;
  std::int64_t height = 0;
  HashHeightRecord momentumAcknowledged;
  LedgerAddress address;
  LedgerAddress toAddress;
  Amount amount;
  TokenStandardId tokenStandard;
  std::int64_t fusedPlasma = 0;
  Bytes data;
  std::int64_t difficulty = 0;
  std::string nonce;
  Bytes publicKey;
  Bytes signature;
  std::optional<TokenRecord> token;
  std::optional<ConfirmationDetailRecord> confirmationDetail;
  // Held through a vector of at most one element: the type is incomplete here.
  std::vector<AccountBlockRecord> pairedAccountBlock;
};

/// A momentum with its account blocks.
struct DetailedMomentumRecord {
  std::vector<AccountBlockRecord> blocks;
  MomentumRecord momentum;
};

/// The result of "ledger.getDetailedMomentumsByHeight". An absent or null "list" gives no list,
/// which is not the same as an empty list.
struct DetailedMomentumPage {
  std::optional<std::int64_t> count;
  std::optional<std::vector<DetailedMomentumRecord>> list;
};

/// Conversions from the node's JSON. Members are converted in a fixed order and the first failing
/// member ends the conversion: throws RecordConversionError, or the parse errors of LedgerHash,
/// LedgerAddress and TokenStandardId, or Base64Error.
MomentumRecord toMomentumRecord(const boost::json::value& json);
AccountHeaderRecord toAccountHeaderRecord(const boost::json::value& json);
AccountBlockRecord toAccountBlockRecord(const boost::json::value& json);
HashHeightRecord toHashHeightRecord(const boost::json::value& json);
ConfirmationDetailRecord toConfirmationDetailRecord(const boost::json::value& json);
TokenRecord toTokenRecord(const boost::json::value& json);
DetailedMomentumRecord toDetailedMomentumRecord(const boost::json::value& json);
DetailedMomentumPage toDetailedMomentumPage(const boost::json::value& json);

}  // namespace node
