/*
 * Turns JSON values from the node's responses into the record structs, throwing from the detail
 * helpers as soon as a member is missing or of the wrong kind. Each public to...Record function
 * checks that the root is an object and passes it, with an empty JsonPath, to a converter in the
 * anonymous namespace. Converters build a longer JsonPath for every member object and array
 * element they descend into, so each helper and each error gets the position of the value it
 * reads. Records with many members first index their object once through a MemberTable and then
 * read each member by name. Account blocks recurse through their descendants and paired block,
 * with a depth that starts at 1 and is capped.
 */
#include "node/Records.hpp"

#include <array>
#include <string_view>

#include "node/Errors.hpp"
#include "node/detail/JsonFields.hpp"

namespace node {

namespace json = boost::json;

using detail::JsonPath;
using detail::Object;

namespace {

// Account blocks nest through "descendantBlocks" and "pairedAccountBlock"; deeper nesting than
// this is refused instead of recursing without bound.
constexpr std::size_t maxBlockDepth = 64;

// The members read from the records with many members, each found in one pass over the object.
constexpr detail::MemberTable tokenMembers(std::array<std::string_view, 11>{
    "name", "symbol", "domain", "totalSupply", "decimals", "owner", "tokenStandard", "maxSupply", "isBurnable",
    "isMintable", "isUtility"});
// The names are listed in the order convertBlock reads them, "descendantBlocks" first because
// descendants are converted before the rest of the block.
constexpr detail::MemberTable blockMembers(std::array<std::string_view, 25>{
    "descendantBlocks", "basePlasma", "usedPlasma", "changesHash", "version", "blockType", "fromBlockHash",
    "chainIdentifier", "hash", "previousHash", "height", "momentumAcknowledged", "address", "toAddress", "amount",
    "tokenStandard", "fusedPlasma", "data", "difficulty", "nonce", "publicKey", "signature", "token",
    "confirmationDetail", "pairedAccountBlock"});
constexpr detail::MemberTable momentumMembers(std::array<std::string_view, 12>{
    "version", "chainIdentifier", "hash", "previousHash", "height", "timestamp", "data", "content", "changesHash",
    "publicKey", "signature", "producer"});

// The record name and the offending value both go into the thrown error. The returned reference
// points into `json`, so it is only valid while `json` lives; every converter copies what it needs
// into its result before returning.
const Object& rootObject(const json::value& json, std::string_view record) {
  if (!json.is_object()) {
    throw errors::rootNotAnObject(record, json);
  }
  return json.get_object();
}

// Only the hash is required; "height" may be absent.
HashHeightRecord convertHashHeight(const Object& o, const JsonPath& at) {
  HashHeightRecord r;
  r.hash = detail::requireHash(o, at, "hash");
  r.height = detail::optionalInteger(o, at, "height");
  return r;
}

// All four members are required; any one missing or mistyped stops the conversion.
ConfirmationDetailRecord convertConfirmationDetail(const Object& o, const JsonPath& at) {
  ConfirmationDetailRecord r;
  r.numConfirmations = detail::requireInteger(o, at, "numConfirmations");
  r.momentumHeight = detail::requireInteger(o, at, "momentumHeight");
  r.momentumHash = detail::requireHash(o, at, "momentumHash");
  r.momentumTimestamp = detail::requireInteger(o, at, "momentumTimestamp");
  return r;
}

// `o` is built once over the object, and each of the eleven reads below looks its member up in it
// instead of scanning the object again.
TokenRecord convertToken(const Object& object, const JsonPath& at) {
  const detail::Members o(object, tokenMembers);
  TokenRecord r;
  r.name = detail::requireString(o, at, "name");
  r.symbol = detail::requireString(o, at, "symbol");
  r.domain = detail::requireString(o, at, "domain");
  r.totalSupply = detail::requireAmount(o, at, "totalSupply");
  r.decimals = detail::requireInteger(o, at, "decimals");
  r.owner = detail::requireAddress(o, at, "owner");
  r.tokenStandard = detail::requireTokenStandard(o, at, "tokenStandard");
  r.maxSupply = detail::requireAmount(o, at, "maxSupply");
  r.isBurnable = detail::requireBool(o, at, "isBurnable");
  r.isMintable = detail::requireBool(o, at, "isMintable");
  r.isUtility = detail::requireBool(o, at, "isUtility");
  return r;
}

// `depth` is 1 for a top-level block and grows by 1 for each descendant or paired block below it.
// With a limit of 64, a chain of 64 nested blocks converts, while a 65th level throws before any
// of its members are read, which bounds the recursion.
AccountBlockRecord convertBlock(const Object& object, const JsonPath& at, std::size_t depth) {
  if (depth > maxBlockDepth) {
    throw errors::nestingTooDeep(at.text(), maxBlockDepth);
  }
  const detail::Members o(object, blockMembers);
  AccountBlockRecord r;
  // Every descendant is converted completely before any member of this block.
  const json::array& descendants = detail::requireArray(o, at, "descendantBlocks");
  const JsonPath descendantsAt{at, "descendantBlocks"};
  r.descendantBlocks.reserve(descendants.size());
  for (std::size_t i = 0; i < descendants.size(); ++i) {
    const JsonPath elementAt{descendantsAt, i};
    // An element that is not an object throws with the element's own path, for example the third
    // descendant of a block.
    r.descendantBlocks.push_back(
        convertBlock(detail::requireElementObject(descendants[i], elementAt), elementAt, depth + 1));
  }
  r.basePlasma = detail::requireInteger(o, at, "basePlasma");
  r.usedPlasma = detail::requireInteger(o, at, "usedPlasma");
  r.changesHash = detail::requireHash(o, at, "changesHash");
  r.version = detail::requireInteger(o, at, "version");
  r.blockType = detail::requireInteger(o, at, "blockType");
  r.fromBlockHash = detail::requireHash(o, at, "fromBlockHash");
  r.chainIdentifier = detail::requireInteger(o, at, "chainIdentifier");
  r.hash = detail::requireHash(o, at, "hash");
  r.previousHash = detail::requireHash(o, at, "previousHash");
  r.height = detail::requireInteger(o, at, "height");
  // "momentumAcknowledged" must be present as an object; its hash is required and its height
  // optional, as in convertHashHeight.
  r.momentumAcknowledged = convertHashHeight(detail::requireObject(o, at, "momentumAcknowledged"),
                                             JsonPath{at, "momentumAcknowledged"});
  r.address = detail::requireAddress(o, at, "address");
  r.toAddress = detail::requireAddress(o, at, "toAddress");
  r.amount = detail::requireAmount(o, at, "amount");
  r.tokenStandard = detail::requireTokenStandard(o, at, "tokenStandard");
  r.fusedPlasma = detail::requireInteger(o, at, "fusedPlasma");
  r.data = detail::optionalBase64OrEmpty(o, at, "data");
  r.difficulty = detail::requireInteger(o, at, "difficulty");
  r.nonce = detail::requireString(o, at, "nonce");
  r.publicKey = detail::optionalBase64NonEmpty(o, at, "publicKey");
  r.signature = detail::optionalBase64NonEmpty(o, at, "signature");
  // These three objects are optional; when one is absent the matching member of `r` stays
  // default-constructed.
  if (const Object* token = detail::optionalObject(o, at, "token")) {
    r.token = convertToken(*token, JsonPath{at, "token"});
  }
  if (const Object* confirmation = detail::optionalObject(o, at, "confirmationDetail")) {
    r.confirmationDetail = convertConfirmationDetail(*confirmation, JsonPath{at, "confirmationDetail"});
  }
  if (const Object* paired = detail::optionalObject(o, at, "pairedAccountBlock")) {
    // A fresh record gets at most one element here, so `pairedAccountBlock` holds zero or one
    // block.
    r.pairedAccountBlock.push_back(
        convertBlock(*paired, JsonPath{at, "pairedAccountBlock"}, depth + 1));
  }
  return r;
}

AccountHeaderRecord convertAccountHeader(const Object& o, const JsonPath& at) {
  AccountHeaderRecord r;
  r.address = detail::requireAddress(o, at, "address");
  r.hash = detail::requireHash(o, at, "hash");
  r.height = detail::optionalInteger(o, at, "height");
  return r;
}

// Unlike account blocks, a momentum's "data" is required (empty allowed), and "publicKey" and
// "signature" are read as plain optional strings rather than base64.
MomentumRecord convertMomentum(const Object& object, const JsonPath& at) {
  const detail::Members o(object, momentumMembers);
  MomentumRecord r;
  r.version = detail::requireInteger(o, at, "version");
  r.chainIdentifier = detail::requireInteger(o, at, "chainIdentifier");
  r.hash = detail::requireHash(o, at, "hash");
  r.previousHash = detail::requireHash(o, at, "previousHash");
  r.height = detail::requireInteger(o, at, "height");
  r.timestamp = detail::requireInteger(o, at, "timestamp");
  r.data = detail::requireBase64OrEmpty(o, at, "data");
  const json::array& content = detail::requireArray(o, at, "content");
  const JsonPath contentAt{at, "content"};
  r.content.reserve(content.size());
  // Each element of "content" must be an object holding an address and a hash; its height may be
  // absent.
  for (std::size_t i = 0; i < content.size(); ++i) {
    const JsonPath elementAt{contentAt, i};
    r.content.push_back(
        convertAccountHeader(detail::requireElementObject(content[i], elementAt), elementAt));
  }
  r.changesHash = detail::requireHash(o, at, "changesHash");
  r.publicKey = detail::optionalString(o, at, "publicKey");
  r.signature = detail::optionalString(o, at, "signature");
  r.producer = detail::requireAddress(o, at, "producer");
  return r;
}

// Blocks start at depth 1, as in toAccountBlockRecord. They are converted before "momentum", so
// when both are malformed the error reported is the block's.
DetailedMomentumRecord convertDetailedMomentum(const Object& o, const JsonPath& at) {
  DetailedMomentumRecord r;
  const json::array& blocks = detail::requireArray(o, at, "blocks");
  const JsonPath blocksAt{at, "blocks"};
  r.blocks.reserve(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const JsonPath elementAt{blocksAt, i};
    r.blocks.push_back(
        convertBlock(detail::requireElementObject(blocks[i], elementAt), elementAt, 1));
  }
  r.momentum = convertMomentum(detail::requireObject(o, at, "momentum"), JsonPath{at, "momentum"});
  return r;
}

// Both members are optional. A missing "list" leaves `r.list` disengaged, while an empty array
// engages it with no elements, so callers can tell the two cases apart.
DetailedMomentumPage convertPage(const Object& o, const JsonPath& at) {
  DetailedMomentumPage r;
  r.count = detail::optionalInteger(o, at, "count");
  if (const json::array* list = detail::optionalArray(o, at, "list")) {
    const JsonPath listAt{at, "list"};
    // The optional is engaged before reserving and filling, because those calls dereference it.
    r.list.emplace();
    r.list->reserve(list->size());
    for (std::size_t i = 0; i < list->size(); ++i) {
      const JsonPath elementAt{listAt, i};
      r.list->push_back(
          convertDetailedMomentum(detail::requireElementObject((*list)[i], elementAt), elementAt));
    }
  }
  return r;
}

}  // namespace

// Each public conversion names its record type for the root error and starts from the empty path.
MomentumRecord toMomentumRecord(const json::value& json) {
  return convertMomentum(rootObject(json, "MomentumRecord"), JsonPath{});
}

AccountHeaderRecord toAccountHeaderRecord(const json::value& json) {
  return convertAccountHeader(rootObject(json, "AccountHeaderRecord"), JsonPath{});
}

// A block converted on its own starts at depth 1, so it may contain up to 63 more levels below it.
AccountBlockRecord toAccountBlockRecord(const json::value& json) {
  return convertBlock(rootObject(json, "AccountBlockRecord"), JsonPath{}, 1);
}

HashHeightRecord toHashHeightRecord(const json::value& json) {
  return convertHashHeight(rootObject(json, "HashHeightRecord"), JsonPath{});
}

ConfirmationDetailRecord toConfirmationDetailRecord(const json::value& json) {
  return convertConfirmationDetail(rootObject(json, "ConfirmationDetailRecord"), JsonPath{});
}

TokenRecord toTokenRecord(const json::value& json) {
  return convertToken(rootObject(json, "TokenRecord"), JsonPath{});
}

DetailedMomentumRecord toDetailedMomentumRecord(const json::value& json) {
  return convertDetailedMomentum(rootObject(json, "DetailedMomentumRecord"), JsonPath{});
}

// A page is the result that getDetailedMomentumsByHeight asks for; each element of its list goes
// through convertDetailedMomentum.
DetailedMomentumPage toDetailedMomentumPage(const json::value& json) {
  return convertPage(rootObject(json, "DetailedMomentumPage"), JsonPath{});
}

}  // namespace node
