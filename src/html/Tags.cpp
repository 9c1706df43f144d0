#include "html/Tags.hpp"

#include <array>

namespace html {
namespace {

constexpr std::array<std::string_view, tagCount> tagNames = {
    std::string_view{},
#define WALL_HTML_TAG_NAME(id, text) std::string_view{text},
    WALL_HTML_TAGS(WALL_HTML_TAG_NAME)
#undef WALL_HTML_TAG_NAME
};

constexpr std::uint32_t hashName(std::string_view name) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (char c : name) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

// Open-addressing table from name hash to tag, built at compile time.
constexpr std::size_t slotCount = 512;
static_assert(slotCount > 2 * tagCount);

constexpr std::array<std::uint16_t, slotCount> buildSlots() {
  std::array<std::uint16_t, slotCount> slots{};
  for (std::size_t t = 1; t < tagCount; ++t) {
    std::size_t slot = hashName(tagNames[t]) % slotCount;
    while (slots[slot] != 0) slot = (slot + 1) % slotCount;
    slots[slot] = static_cast<std::uint16_t>(t);
  }
  return slots;
}

constexpr std::array<std::uint16_t, slotCount> slots = buildSlots();

constexpr std::size_t longestName() {
  std::size_t n = 0;
  for (auto name : tagNames) n = name.size() > n ? name.size() : n;
  return n;
}

}  // namespace

Tag tagFromName(std::string_view localName) {
  if (localName.empty() || localName.size() > longestName()) return Tag::unknown;
  std::size_t slot = hashName(localName) % slotCount;
  while (slots[slot] != 0) {
    if (tagNames[slots[slot]] == localName) return static_cast<Tag>(slots[slot]);
    slot = (slot + 1) % slotCount;
  }
  return Tag::unknown;
}

std::string_view tagName(Tag tag) { return tagNames[static_cast<std::size_t>(tag)]; }

}  // namespace html
