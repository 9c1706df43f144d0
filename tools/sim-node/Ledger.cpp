/*
 * Builds a deterministic simulated ledger: for a seed and a momentum height it derives a momentum,
 * its account blocks and the wall messages among them, and writes them as JSON. Every random value
 * comes from an Rng seeded by the seed, a height, an index and a Stream, so the same inputs
 * rebuild the same blocks, and one purpose's draws do not shift another's. MomentumBuilder turns
 * those generators into Block values, and appendBlock and appendMomentumObject serialise them.
 * Each Ledger method rebuilds the blocks on every call. wallMessages reports the send blocks that
 * the builder marked with a readable message text.
 */
#include "Ledger.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "Encoding.hpp"

namespace sim_node {

namespace {

using Bytes = std::vector<std::uint8_t>;
using Hash = std::array<std::uint8_t, 32>;

// Independent streams of the generator, one per purpose.
enum class Stream : std::uint64_t {
  // Each value is mixed into the Rng seed, so reordering these entries or inserting one changes
  // every generated ledger.
  momentumHash = 1,
  momentum,
  blockCount,
  block,
  descendant,
  paired,
  userAddress,
};

std::uint64_t mix(std::uint64_t z) {
  // The finaliser of splitmix64.
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

/// splitmix64 seeded from the ledger seed, a height, an index and a stream.
class Rng {
 public:
  // Folds the four inputs through nested mix calls, so a change in any one of them changes the
  // starting state of the whole sequence.
  Rng(std::uint64_t seed, std::int64_t height, std::uint64_t index, Stream stream)
      : state_(mix(mix(mix(mix(seed + 0x51ed2701) ^ static_cast<std::uint64_t>(height)) ^ index) ^
                   static_cast<std::uint64_t>(stream))) {}

  std::uint64_t next() {
    // Each draw advances the state by a fixed splitmix64 step, which wraps modulo 2^64, and
    // returns the mixed state.
    state_ += 0x9e3779b97f4a7c15ULL;
    return mix(state_);
  }

  // Plain modulo of one draw, so n must be nonzero.
  std::uint64_t below(std::uint64_t n) { return next() % n; }

  // Fills 32 bytes from four draws, writing each draw least significant byte first.
  Hash hash() {
    Hash h;
    for (std::size_t i = 0; i < h.size(); i += 8) {
      std::uint64_t v = next();
      for (std::size_t k = 0; k < 8; ++k) h[i + k] = static_cast<std::uint8_t>(v >> (8 * k));
    }
    return h;
  }

  Bytes bytes(std::size_t n) {
    Bytes b(n);
    // Uses one draw per byte and keeps only its low eight bits.
    for (auto& x : b) x = static_cast<std::uint8_t>(next());
    return b;
  }

 private:
  std::uint64_t state_;
};

std::string hashText(const Hash& h) {
  std::string out;
  appendHex(out, h);
  return out;
}

// Addresses use the prefix "z" over a 20-byte core, while token standards use "zts" over a 10-byte
// core.
std::string addressText(const std::array<std::uint8_t, 20>& core) { return bech32Text("z", core); }

std::string tokenStandardText(const std::array<std::uint8_t, 10>& core) { return bech32Text("zts", core); }

struct Token {
  std::string name;
  std::string symbol;
  std::string domain;
  std::string totalSupply;
  int decimals;
  std::string owner;
  std::string tokenStandard;
  std::string maxSupply;
  bool isBurnable;
  bool isMintable;
  bool isUtility;
};

// Sets byte 0 to 1 and derives the other bytes from which. For example, which 1 gives 18, 19, …,
// 36. User addresses keep byte 0 at zero, so the two kinds never share a core.
std::string contractAddress(std::uint8_t which) {
  std::array<std::uint8_t, 20> core{};
  core[0] = 1;
  for (std::size_t i = 1; i < core.size(); ++i) core[i] = static_cast<std::uint8_t>(which * 17 + i);
  return addressText(core);
}

const std::string& zeroAddress() {
  static const std::string text = addressText({});
  return text;
}

const std::string& zeroTokenStandard() {
  static const std::string text = tokenStandardText({});
  return text;
}

// The tokens that blocks name: two with the ledger's usual supplies, and one whose supplies and
// amounts exceed the signed 64-bit range and whose texts need JSON escapes.
const std::array<Token, 3>& tokens() {
  // Built once. Blocks keep raw pointers into this static array, and makeSend recognises the third
  // entry by its address, so the entries must stay in place.
  static const std::array<Token, 3> all = {
      Token{"Zenon Coin", "ZNN", "zenon.network", "19500000000000", 8, contractAddress(1),
            tokenStandardText({0x14, 0xe6, 0x63, 0x18, 0xc6, 0x31, 0x8c, 0x63, 0x18, 0xc6}), "4611686018427387903",
            true, true, true},
      Token{"Quasar Coin", "QSR", "zenon.network", "180550000000000", 8, contractAddress(1),
            tokenStandardText({0x04, 0x06, 0x63, 0x18, 0xc6, 0x31, 0x8c, 0x63, 0x18, 0xc6}), "4611686018427387903",
            true, true, true},
      Token{"Wall <Token> & Co", "WALL", "wall.example/?a=1&b=<2>",
            "115792089237316195423570985008687907853269984665640564039457584007913129639935", 18, contractAddress(2),
            tokenStandardText({0x77, 0x61, 0x6c, 0x6c, 0, 0, 0, 0, 0, 1}),
            "115792089237316195423570985008687907853269984665640564039457584007913129639935", false, true, false},
  };
  return all;
}

// Uses height 0 and its own stream, so user address number which is the same at every momentum
// height.
std::string userAddress(std::uint64_t seed, std::uint64_t which) {
  Rng rng(seed, 0, which, Stream::userAddress);
  std::array<std::uint8_t, 20> core{};
  for (std::size_t i = 1; i < core.size(); ++i) core[i] = static_cast<std::uint8_t>(rng.next());
  return addressText(core);
}

// Depends only on seed and height, so the previousHash of height h equals the hash of h-1, and
// acknowledged and confirming hashes match the momenta they name.
Hash momentumHash(std::uint64_t seed, std::int64_t height) { return Rng(seed, height, 0, Stream::momentumHash).hash(); }

// Timestamps grow linearly, so height h falls h spacings after the genesis timestamp.
std::int64_t momentumTimestamp(std::int64_t height) { return genesisTimestamp + momentumSpacing * height; }

// What the data of a user send block holds. A message text carries its momentum height and block
// index ("msg 12.3") so that it can be told apart from every other.
enum class Outcome { message, readError, ignored };

// One way that send data can look. setData writes mark + id + suffix (+ padding) as the data and,
// for a message, records id + textSuffix (+ padding) as the text a reader should decode.
struct DataKind {
  std::string_view mark;        // bytes before the identifier
  bool withId;                  // whether "msg H.I" follows the mark
  std::string_view suffix;      // bytes after the identifier
  std::string_view textSuffix;  // the decoded text after the identifier, when a message
  Outcome outcome;
  // When false, setData clears the block's confirmation.
  bool confirmed;
  bool randomBytes;  // data is random bytes that do not start with "Z"
};

// block() draws an entry uniformly by index, so adding an entry changes which kind later draws
// pick. Every Outcome::message entry is confirmed, which wallMessages relies on when it reads the
// confirmation.
constexpr DataKind dataKinds[] = {
    {"ZW:", true, " hello", " hello", Outcome::message, true, false},
    {"ZW:", true, " h\xc3\xa9llo w\xc3\xb6rld \xf0\x9f\x8e\x89 \xe6\x97\xa5\xe6\x9c\xac",
     " h\xc3\xa9llo w\xc3\xb6rld \xf0\x9f\x8e\x89 \xe6\x97\xa5\xe6\x9c\xac", Outcome::message, true, false},
    {"ZW:", true, " <script>alert(1)</script>", " <script>alert(1)</script>", Outcome::message, true, false},
    {"ZW:", true, " <img src=x onerror=alert(1)>", " <img src=x onerror=alert(1)>", Outcome::message, true, false},
    {"ZW:", true, " <a href=\"javascript:alert(1)\">click</a>", " <a href=\"javascript:alert(1)\">click</a>",
     Outcome::message, true, false},
    {"ZW:", true, " {{ site.title }} {% foo %}", " {{ site.title }} {% foo %}", Outcome::message, true, false},
    {"ZW:", true, " <b>bold</b> <a href=\"https://example.com/\">link</a> & <i>more</i>",
     " <b>bold</b> <a href=\"https://example.com/\">link</a> & <i>more</i>", Outcome::message, true, false},
    {"ZW:", true, " quote \" backslash \\ line\nbreak\ttab", " quote \" backslash \\ line\nbreak\ttab",
     Outcome::message, true, false},
    {"ZW ", true, " blank separator", " blank separator", Outcome::message, true, false},
    // The third character is one character of two UTF-8 bytes; the text starts after both.
    {"ZW\xc3\xa9", true, " accent separator", " accent separator", Outcome::message, true, false},
    // Not valid UTF-8: every byte stands for the character of that code (U+00FF, U+00FE).
    {"ZW:", true, " bytes \xff\xfe end", " bytes \xc3\xbf\xc3\xbe end", Outcome::message, true, false},
    // Terminal control sequences (a colour, a bell, an OSC 52 clipboard write) and a lone byte 0x9B,
    // which makes the data invalid UTF-8, so that it stands for U+009B, the C1 control CSI.
    {"ZW:", true, " \x1b[31mred\x1b[0m bell\x07 \x1b]52;c;aGk=\x07 csi \x9b" "2J",
     " \x1b[31mred\x1b[0m bell\x07 \x1b]52;c;aGk=\x07 csi \xc2\x9b" "2J", Outcome::message, true, false},
    {"ZW:", false, "", "", Outcome::message, true, false},
    {"Z", false, "", "", Outcome::readError, true, false},
    {"ZW", false, "", "", Outcome::readError, true, false},
    {"ZW:", true, " unconfirmed", "", Outcome::readError, false, false},
    {"zw:", true, " lower-case mark", "", Outcome::ignored, true, false},
    {"ZX:", true, " other mark", "", Outcome::ignored, true, false},
    {"", false, "", "", Outcome::ignored, true, false},
    {"", false, "", "", Outcome::ignored, true, true},
};

// For example, height 12 and index 3 give "msg 12.3".
std::string messageId(std::int64_t height, std::size_t index) {
  return "msg " + std::to_string(height) + "." + std::to_string(index);
}

struct Confirmation {
  std::int64_t numConfirmations;
  std::int64_t momentumHeight;
  Hash momentumHash;
  std::int64_t momentumTimestamp;
};

// The fields mirror the JSON that appendBlock writes. Descendants and the paired block are held by
// value, so a Block owns its whole subtree.
struct Block {
  std::int64_t blockType = 0;
  Hash hash{};
  Hash previousHash{};
  std::int64_t height = 0;
  Hash ackHash{};
  std::int64_t ackHeight = 0;
  std::string address;
  std::string toAddress;
  std::string amount;
  std::string tokenStandard;
  Hash fromBlockHash{};
  std::vector<Block> descendants;
  Bytes data;
  std::int64_t fusedPlasma = 0;
  std::int64_t difficulty = 0;
  std::string nonce;
  std::int64_t basePlasma = 0;
  std::int64_t usedPlasma = 0;
  Hash changesHash{};
  std::optional<Bytes> publicKey;
  std::optional<Bytes> signature;
  const Token* token = nullptr;
  std::optional<Confirmation> confirmation;
  std::vector<Block> paired;               // at most one
  std::optional<std::string> messageText;  // set when the engine reads a wall message from it
};

std::string bigAmount(Rng& rng) {
  // 20 to 39 digits: beyond the signed 64-bit range.
  std::string digits = std::to_string(1 + rng.below(9));
  std::uint64_t length = 19 + rng.below(20);
  while (digits.size() < length) digits.push_back(static_cast<char>('0' + rng.below(10)));
  return digits;
}

class MomentumBuilder {
 public:
  MomentumBuilder(std::uint64_t seed, std::int64_t height, std::int64_t frontier, std::string_view padding)
      : seed_(seed), height_(height), frontier_(frontier), padding_(padding) {}

  Confirmation confirmationAt(std::int64_t h) const {
    // Counts the momenta from h up to the frontier inclusive, floored at 1. For example, frontier
    // 10 and h 7 give 4, and any h past the frontier gives 1.
    return Confirmation{std::max<std::int64_t>(frontier_ - h + 1, 1), h, momentumHash(seed_, h), momentumTimestamp(h)};
  }

  // The fields every block kind shares; the caller sets type, addresses, amount and data.
  void fillCommon(Block& b, Rng& rng, std::int64_t blockType) const {
    // The order of draws here fixes every later value taken from the same Rng. Adding, removing or
    // moving a draw changes every block built after it.
    b.blockType = blockType;
    b.hash = rng.hash();
    b.previousHash = rng.hash();
    b.height = 1 + static_cast<std::int64_t>(rng.below(100000));
    // Acknowledges the previous momentum, or height 1 when the momentum is at height 1 or below.
    b.ackHeight = height_ > 1 ? height_ - 1 : 1;
    b.ackHash = momentumHash(seed_, b.ackHeight);
    b.fusedPlasma = static_cast<std::int64_t>(rng.below(3)) * 21000;
    b.difficulty = rng.below(2) == 0 ? 0 : static_cast<std::int64_t>(rng.below(50000000));
    std::string nonce;
    // A zero difficulty gets an all-zero nonce and skips the eight-byte draw, which shifts every
    // later draw.
    appendHex(nonce, b.difficulty == 0 ? Bytes(8, 0) : rng.bytes(8));
    b.nonce = nonce;
    b.basePlasma = 21000;
    b.usedPlasma = 21000;
    b.changesHash = rng.hash();
    // Types 4 and 5 are contract blocks. Their address is one of contractAddress(1) to
    // contractAddress(4), and they keep no public key or signature, which appendBlock writes as
    // null.
    if (blockType == 4 || blockType == 5) {
      b.address = contractAddress(static_cast<std::uint8_t>(1 + rng.below(4)));
    } else {
      b.address = userAddress(seed_, rng.below(16));
      b.publicKey = rng.bytes(32);
      b.signature = rng.bytes(64);
    }
    // Every block starts confirmed in its own momentum. Callers may reset or replace this
    // confirmation.
    b.confirmation = confirmationAt(height_);
  }

  void makeSend(Block& b, Rng& rng) const {
    const auto& all = tokens();
    std::uint64_t pick = rng.below(4);
    // A draw of 3 uses the first token's standard but leaves token null, so the JSON carries a
    // token standard with no token object.
    const Token& token = all[pick == 3 ? 0 : pick];
    b.token = pick == 3 ? nullptr : &token;
    b.tokenStandard = token.tokenStandard;
    // Only the third token gets amounts from bigAmount. The others stay below 10^13.
    b.amount = &token == &all[2] ? bigAmount(rng) : std::to_string(rng.below(10000000000000ULL));
  }

  void makeReceive(Block& b, Rng& rng) const {
    b.toAddress = zeroAddress();
    b.tokenStandard = zeroTokenStandard();
    b.amount = "0";
    // A random source hash, which pairedReceive replaces with the real send's hash.
    b.fromBlockHash = rng.hash();
  }

  Block pairedReceive(const Block& send, Rng& rng) const {
    Block r;
    fillCommon(r, rng, 3);
    makeReceive(r, rng);
    r.address = send.toAddress;
    r.fromBlockHash = send.hash;
    // The paired receive stands on the send's destination account and names the send's hash. It is
    // confirmed one momentum later, but only if that momentum is within the frontier.
    if (height_ + 1 <= frontier_) {
      r.confirmation = confirmationAt(height_ + 1);
    } else {
      r.confirmation.reset();
    }
    return r;
  }

  Block pairedSend(const Block& receive, Rng& rng) const {
    Block s;
    fillCommon(s, rng, 2);
    makeSend(s, rng);
    // The paired send is the block that the receive names, sent to the receive's account. It is
    // confirmed one momentum earlier, never below height 1.
    s.hash = receive.fromBlockHash;
    s.toAddress = receive.address;
    s.confirmation = confirmationAt(height_ > 1 ? height_ - 1 : 1);
    return s;
  }

  Block block(std::size_t index) const {
    Rng rng(seed_, height_, index, Stream::block);
    std::uint64_t roll = rng.below(10);
    // A roll of 0 gives type 1, 1 to 5 give type 2, 6 to 7 give type 3, 8 gives type 4 and 9 gives
    // type 5.
    std::int64_t blockType = roll == 0 ? 1 : roll <= 5 ? 2 : roll <= 7 ? 3 : roll == 8 ? 4 : 5;
    Block b;
    fillCommon(b, rng, blockType);
    switch (blockType) {
      case 2: {
        makeSend(b, rng);
        b.toAddress = rng.below(5) == 0 ? contractAddress(3) : userAddress(seed_, rng.below(16));
        const DataKind& kind = dataKinds[rng.below(std::size(dataKinds))];
        setData(b, kind, rng, index);
        // Paired blocks draw from their own stream, so whether a block gets a pair does not
        // disturb its main draws. A send gets a pair when this draw is nonzero.
        Rng pairedRng(seed_, height_, index, Stream::paired);
        if (pairedRng.below(3) != 0) b.paired.push_back(pairedReceive(b, pairedRng));
        break;
      }
      case 1:
      case 3: {
        makeReceive(b, rng);
        // A receive block with a wall mark is no message: only sends carry messages.
        if (rng.below(3) == 0) setText(b, "ZW:" + messageId(height_, index) + " not a send");
        // Type-3 receives lose their confirmation when this draw is 0.
        if (blockType == 3 && rng.below(6) == 0) b.confirmation.reset();
        Rng pairedRng(seed_, height_, index, Stream::paired);
        if (blockType == 3 && pairedRng.below(2) == 0) b.paired.push_back(pairedSend(b, pairedRng));
        break;
      }
      case 4:
        makeSend(b, rng);
        b.toAddress = userAddress(seed_, rng.below(16));
        if (rng.below(2) == 0) b.data = rng.bytes(4 + rng.below(64));
        break;
      case 5: {
        makeReceive(b, rng);
        if (rng.below(2) == 0) b.data = rng.bytes(4 + rng.below(64));
        std::uint64_t count = rng.below(3);
        for (std::uint64_t k = 0; k < count; ++k) {
          // Descendant generators are indexed index * 8 + k, so the descendants of different
          // blocks in the same momentum never share a stream. Here count is at most 2.
          Rng dRng(seed_, height_, index * 8 + k, Stream::descendant);
          Block d;
          fillCommon(d, dRng, 4);
          makeSend(d, dRng);
          // Descendants are sends from the same contract account as their parent.
          d.address = b.address;
          d.toAddress = userAddress(seed_, dRng.below(16));
          b.descendants.push_back(std::move(d));
        }
        break;
      }
    }
    return b;
  }

  std::vector<Block> blocks(int maxBlocks) const {
    Rng rng(seed_, height_, 0, Stream::blockCount);
    // The count comes from its own stream, and block i has its own Rng. The count therefore
    // changes only how many blocks exist, never what block i holds.
    std::size_t count = static_cast<std::size_t>(rng.below(static_cast<std::uint64_t>(maxBlocks) + 1));
    std::vector<Block> all;
    all.reserve(count);
    for (std::size_t i = 0; i < count; ++i) all.push_back(block(i));
    return all;
  }

 private:
  static void setText(Block& b, std::string_view text) { b.data.assign(text.begin(), text.end()); }

  void setData(Block& b, const DataKind& kind, Rng& rng, std::size_t index) const {
    if (kind.randomBytes) {
      // Random data of 1 to 48 bytes. A leading 'Z' becomes 'Y', so this kind never starts with
      // the first byte of a mark.
      b.data = rng.bytes(1 + rng.below(48));
      if (b.data[0] == 'Z') b.data[0] = 'Y';
      return;
    }
    std::string id = kind.withId ? messageId(height_, index) : std::string();
    // Padding goes only on message kinds, so the data of error and ignored kinds stays exactly as
    // listed.
    const std::string_view padding = kind.outcome == Outcome::message ? padding_ : std::string_view();
    setText(b, std::string(kind.mark) + id + std::string(kind.suffix) + std::string(padding));
    if (!kind.confirmed) b.confirmation.reset();
    // The expected text is the identifier, the decoded suffix and the same padding, without the
    // mark.
    if (kind.outcome == Outcome::message) b.messageText = id + std::string(kind.textSuffix) + std::string(padding);
  }

  std::uint64_t seed_;
  std::int64_t height_;
  std::int64_t frontier_;
  // Views the Ledger's padding string, so a builder must not outlive the Ledger that made it.
  std::string_view padding_;
};

void appendHashMember(std::string& out, std::string_view name, const Hash& h) {
  out += '"';
  out += name;
  out += "\":\"";
  appendHex(out, h);
  out += '"';
}

// Absent bytes are written as JSON null, and present bytes as a quoted base64 string.
void appendBytesOrNull(std::string& out, const std::optional<Bytes>& bytes) {
  if (!bytes) {
    out += "null";
    return;
  }
  out += '"';
  appendBase64(out, *bytes);
  out += '"';
}

// Only name, symbol and domain go through appendJsonString. Supplies, owner and standard are
// written raw inside quotes, since here they hold only digits or bech32 text.
void appendToken(std::string& out, const Token& t) {
  out += "{\"name\":";
  appendJsonString(out, t.name);
  out += ",\"symbol\":";
  appendJsonString(out, t.symbol);
  out += ",\"domain\":";
  appendJsonString(out, t.domain);
  out += ",\"totalSupply\":\"" + t.totalSupply + "\"";
  out += ",\"decimals\":" + std::to_string(t.decimals);
  out += ",\"owner\":\"" + t.owner + "\"";
  out += ",\"tokenStandard\":\"" + t.tokenStandard + "\"";
  out += ",\"maxSupply\":\"" + t.maxSupply + "\"";
  out += std::string(",\"isBurnable\":") + (t.isBurnable ? "true" : "false");
  out += std::string(",\"isMintable\":") + (t.isMintable ? "true" : "false");
  out += std::string(",\"isUtility\":") + (t.isUtility ? "true" : "false");
  out += '}';
}

// Recurses into descendants and the paired block. Amounts are written as strings because some
// exceed 64 bits, and data is base64 of the raw bytes, so message and random data serialise alike.
void appendBlock(std::string& out, const Block& b) {
  out += "{\"version\":1,\"chainIdentifier\":1,\"blockType\":";
  out += std::to_string(b.blockType);
  out += ',';
  appendHashMember(out, "hash", b.hash);
  out += ',';
  appendHashMember(out, "previousHash", b.previousHash);
  out += ",\"height\":" + std::to_string(b.height);
  out += ",\"momentumAcknowledged\":{";
  appendHashMember(out, "hash", b.ackHash);
  out += ",\"height\":" + std::to_string(b.ackHeight) + "}";
  // Addresses and token standards are written without escaping because they are bech32 text.
  out += ",\"address\":\"" + b.address + "\"";
  out += ",\"toAddress\":\"" + b.toAddress + "\"";
  out += ",\"amount\":\"" + b.amount + "\"";
  out += ",\"tokenStandard\":\"" + b.tokenStandard + "\",";
  appendHashMember(out, "fromBlockHash", b.fromBlockHash);
  out += ",\"descendantBlocks\":[";
  for (std::size_t i = 0; i < b.descendants.size(); ++i) {
    if (i > 0) out += ',';
    appendBlock(out, b.descendants[i]);
  }
  out += "],\"data\":\"";
  appendBase64(out, b.data);
  out += "\",\"fusedPlasma\":" + std::to_string(b.fusedPlasma);
  out += ",\"difficulty\":" + std::to_string(b.difficulty);
  out += ",\"nonce\":\"" + b.nonce + "\"";
  out += ",\"basePlasma\":" + std::to_string(b.basePlasma);
  out += ",\"usedPlasma\":" + std::to_string(b.usedPlasma) + ',';
  appendHashMember(out, "changesHash", b.changesHash);
  out += ",\"publicKey\":";
  appendBytesOrNull(out, b.publicKey);
  out += ",\"signature\":";
  appendBytesOrNull(out, b.signature);
  out += ",\"token\":";
  if (b.token) {
    appendToken(out, *b.token);
  } else {
    out += "null";
  }
  out += ",\"confirmationDetail\":";
  if (b.confirmation) {
    out += "{\"numConfirmations\":" + std::to_string(b.confirmation->numConfirmations);
    out += ",\"momentumHeight\":" + std::to_string(b.confirmation->momentumHeight) + ',';
    appendHashMember(out, "momentumHash", b.confirmation->momentumHash);
    out += ",\"momentumTimestamp\":" + std::to_string(b.confirmation->momentumTimestamp) + '}';
  } else {
    out += "null";
  }
  out += ",\"pairedAccountBlock\":";
  if (b.paired.empty()) {
    out += "null";
  } else {
    appendBlock(out, b.paired.front());
  }
  out += '}';
}

void appendMomentumObject(std::string& out, std::uint64_t seed, std::int64_t height, const std::vector<Block>& blocks) {
  // This generator supplies only the momentum's own changes hash, key, signature and producer. The
  // block list comes from the caller.
  Rng rng(seed, height, 0, Stream::momentum);
  out += "{\"version\":1,\"chainIdentifier\":1,";
  appendHashMember(out, "hash", momentumHash(seed, height));
  out += ',';
  // Uses the hash of height - 1, so it matches that momentum's own hash field.
  appendHashMember(out, "previousHash", momentumHash(seed, height - 1));
  out += ",\"height\":" + std::to_string(height);
  out += ",\"timestamp\":" + std::to_string(momentumTimestamp(height));
  out += ",\"data\":\"\",\"content\":[";
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out += ',';
    // Each content entry lists only the address, hash and height of its block.
    out += "{\"address\":\"" + blocks[i].address + "\",";
    appendHashMember(out, "hash", blocks[i].hash);
    out += ",\"height\":" + std::to_string(blocks[i].height) + '}';
  }
  out += "],";
  appendHashMember(out, "changesHash", rng.hash());
  out += ",\"publicKey\":\"";
  appendBase64(out, rng.bytes(32));
  out += "\",\"signature\":\"";
  appendBase64(out, rng.bytes(64));
  // Producers are user addresses 100 to 107, apart from the addresses 0 to 15 that blocks draw.
  out += "\",\"producer\":\"" + userAddress(seed, 100 + rng.below(8)) + "\"}";
}

}  // namespace

Ledger::Ledger(std::uint64_t seed, int maxBlocks, int messagePadding)
    : seed_(seed), maxBlocks_(std::clamp(maxBlocks, 0, 100)) {
  // Words of filler: a message line with them stays plain text.
  constexpr std::string_view filler = " padding";
  // maxBlocks is clamped to 0..100 and the padding length to 0..8192 bytes.
  const auto size = static_cast<std::size_t>(std::clamp(messagePadding, 0, 8192));
  while (padding_.size() < size) padding_ += filler;
  // The filler is repeated past the size and then cut. For example, size 10 gives " padding p".
  padding_.resize(size);
}

void Ledger::appendMomentum(std::string& out, std::int64_t height) const {
  // The frontier's blocks all stand in the same momentum, so their confirmations count 1.
  appendMomentumObject(out, seed_, height, MomentumBuilder(seed_, height, height, padding_).blocks(maxBlocks_));
}

void Ledger::appendDetailedMomentum(std::string& out, std::int64_t height, std::int64_t frontier) const {
  // The frontier may exceed height. Confirmations then count the momenta up to the frontier, and
  // paired receives one momentum ahead stay confirmed.
  std::vector<Block> blocks = MomentumBuilder(seed_, height, frontier, padding_).blocks(maxBlocks_);
  out += "{\"momentum\":";
  appendMomentumObject(out, seed_, height, blocks);
  out += ",\"blocks\":[";
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) out += ',';
    appendBlock(out, blocks[i]);
  }
  out += "]}";
}

// Rebuilds with the frontier at height, like appendMomentum. Only blocks with messageText are
// reported. Their confirmation is set because every message kind is confirmed and type-2 blocks
// are not otherwise reset, and its timestamp is this momentum's.
std::vector<WallMessage> Ledger::wallMessages(std::int64_t height) const {
  std::vector<WallMessage> messages;
  for (const Block& b : MomentumBuilder(seed_, height, height, padding_).blocks(maxBlocks_)) {
    if (b.messageText) {
      messages.push_back(
          WallMessage{height, hashText(b.hash), b.confirmation->momentumTimestamp, *b.messageText, b.address});
    }
  }
  return messages;
}

}  // namespace sim_node
