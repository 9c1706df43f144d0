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

// Open-addressing table from a key hash to the tag, built at compile time.
constexpr std::size_t slotBits = 9;
constexpr std::size_t slotCount = std::size_t{1} << slotBits;
static_assert(slotCount > 2 * tagCount);

constexpr std::size_t slotOf(const Key& key) {
  const std::uint64_t h = (key.low ^ (key.high * 0x9E3779B97F4A7C15ULL) ^ key.size) * 0xFF51AFD7ED558CCDULL;
  return static_cast<std::size_t>(h >> (64 - slotBits));
}

struct Slot {
  Key key;
  Tag tag = Tag::unknown;
};

constexpr std::array<Slot, slotCount> buildSlots() {
  std::array<Slot, slotCount> slots{};
  for (std::size_t t = 1; t < tagCount; ++t) {
    const Key key = keyOf(tagNames[t]);
    std::size_t slot = slotOf(key);
    while (slots[slot].tag != Tag::unknown) slot = (slot + 1) % slotCount;
    slots[slot] = {key, static_cast<Tag>(t)};
  }
  return slots;
}

constexpr std::array<Slot, slotCount> slots = buildSlots();

}  // namespace

Tag tagFromName(std::string_view localName) {
  if (localName.empty() || localName.size() > longestName()) return Tag::unknown;
  const Key key = loadKey(localName);
  for (std::size_t slot = slotOf(key);; slot = (slot + 1) % slotCount) {
    const Slot& entry = slots[slot];
    if (entry.tag == Tag::unknown) return Tag::unknown;
    if (entry.key.low == key.low && entry.key.high == key.high && entry.key.size == key.size) return entry.tag;
  }
}

std::string_view tagName(Tag tag) { return tagNames[static_cast<std::size_t>(tag)]; }

}  // namespace html
