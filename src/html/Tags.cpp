#include "html/Tags.hpp"

#include <array>
#include <cstring>

namespace html {
namespace {

constexpr std::array<std::string_view, tagCount> tagNames = {
    std::string_view{},
#define WALL_HTML_TAG_NAME(id, text) std::string_view{text},
    WALL_HTML_TAGS(WALL_HTML_TAG_NAME)
#undef WALL_HTML_TAG_NAME
};

constexpr std::size_t longestName() {
  std::size_t n = 0;
  for (auto name : tagNames) n = name.size() > n ? name.size() : n;
  return n;
}

// A name of up to 16 bytes as two little-endian words, the bytes past its end zero. The lookup
// compares these words and the length instead of the bytes.
struct Key {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  std::uint8_t size = 0;
};

static_assert(longestName() <= 16);

constexpr Key keyOf(std::string_view name) {
  Key key;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const std::uint64_t byte = static_cast<unsigned char>(name[i]);
    if (i < 8)
      key.low |= byte << (8 * i);
    else
      key.high |= byte << (8 * (i - 8));
  }
  key.size = static_cast<std::uint8_t>(name.size());
  return key;
}

std::uint64_t load64(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

std::uint64_t load32(const char* p) {
  std::uint32_t word;
  std::memcpy(&word, p, 4);
  return word;
}

// keyOf for a name of 1 to 16 bytes, from loads that stay inside the name: overlapping loads
// put the same bytes at the same places, so or-ing them builds the zero-padded words.
Key loadKey(std::string_view name) {
  const char* const p = name.data();
  const std::size_t n = name.size();
  Key key;
  key.size = static_cast<std::uint8_t>(n);
  if (n >= 8) {
    key.low = load64(p);
    if (n > 8)
      key.high = load64(p + n - 8) >> (8 * (16 - n));
  } else if (n >= 4) {
    key.low = load32(p) | load32(p + n - 4) << (8 * (n - 4));
  } else {
    const auto byte = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
    key.low = byte(0) | byte(n / 2) << (8 * (n / 2)) | byte(n - 1) << (8 * (n - 1));
  }
  return key;
}

// A perfect hash of the table's names: the multiplier was searched for so that no two names of
// the table share a slot (buildSlots does not compile otherwise). Any other name lands on some
// slot and fails the comparison with the name there.
constexpr std::size_t slotBits = 10;
constexpr std::uint64_t slotMultiplier = 0x8BFEDE6AD75AC5FFULL;

constexpr std::size_t slotOf(const Key& key) {
  return static_cast<std::size_t>(((key.low ^ key.high) * slotMultiplier) >> (64 - slotBits));
}

constexpr std::array<Key, tagCount> buildKeys() {
  std::array<Key, tagCount> keys{};
  for (std::size_t t = 1; t < tagCount; ++t) keys[t] = keyOf(tagNames[t]);
  return keys;
}

// The key of each tag; that of Tag::unknown has size 0 and so matches no name.
constexpr std::array<Key, tagCount> keys = buildKeys();

constexpr std::array<std::uint8_t, std::size_t{1} << slotBits> buildSlots() {
  static_assert(tagCount <= 256);
  std::array<std::uint8_t, std::size_t{1} << slotBits> slots{};
  for (std::size_t t = 1; t < tagCount; ++t) {
    std::uint8_t& slot = slots[slotOf(keys[t])];
    if (slot != 0) throw "two tag names share a slot: search another multiplier";
    slot = static_cast<std::uint8_t>(t);
  }
  return slots;
}

// The tag whose name may be the one hashing to each slot.
constexpr std::array<std::uint8_t, std::size_t{1} << slotBits> slots = buildSlots();

}  // namespace

Tag tagFromName(std::string_view localName) {
  if (localName.empty() || localName.size() > longestName()) return Tag::unknown;
  const Key key = loadKey(localName);
  const std::uint8_t candidate = slots[slotOf(key)];
  const Key& known = keys[candidate];
  const bool same = known.low == key.low && known.high == key.high && known.size == key.size;
  return same ? static_cast<Tag>(candidate) : Tag::unknown;
}

std::string_view tagName(Tag tag) { return tagNames[static_cast<std::size_t>(tag)]; }

}  // namespace html
