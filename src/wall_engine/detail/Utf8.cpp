#include "wall_engine/detail/Utf8.hpp"

#include <cstdint>
#include <cstring>

namespace wall_engine::detail {

std::optional<char32_t> decodeUtf8(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t length = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xe0) == 0xc0) {
    length = 2, cp = b0 & 0x1f, min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    length = 3, cp = b0 & 0x0f, min = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (i + length > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xc0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (byte(i + k) & 0x3f);
  }
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return std::nullopt;
  i += length;
  return cp;
}

namespace {

enum class Sequence { wellFormed, malformed, cutShort };

// Reads the sequence at text[at] (lead byte 0x80 or above): Unicode Table 3-7 fixes by the lead
// byte how many continuation bytes follow and the range of the first one.
Sequence readSequence(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  std::size_t count;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 2;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return Sequence::malformed;
  }
  for (std::size_t i = 1; i <= count; ++i) {
    if (at + i >= text.size()) return Sequence::cutShort;
    if (i == 1 ? byte(at + 1) < low || byte(at + 1) > high : (byte(at + i) & 0xC0) != 0x80)
      return Sequence::malformed;
  }
  length = count + 1;
  return Sequence::wellFormed;
}

// Length of the run of ASCII bytes at the start of [p, end), 32 then eight at a time.
std::size_t asciiRun(const char* p, const char* end) {
  const char* start = p;
  while (end - p >= 32) {
    std::uint64_t words[4];
    std::memcpy(words, p, 32);
    if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) != 0) break;
    p += 32;
  }
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
    p += 8;
  }
  while (p != end && static_cast<unsigned char>(*p) < 0x80) ++p;
  return static_cast<std::size_t>(p - start);
}

}  // namespace

bool Utf8Check::add(std::string_view piece) {
  if (malformedAt_) return false;
  std::size_t at = 0;
  if (!pending_.empty()) {
    // Complete the sequence that the last piece cut short with the first bytes of this one.
    const std::size_t before = pending_.size();
    pending_.append(piece.substr(0, 4 - before));
    std::size_t length = 0;
    switch (readSequence(pending_, 0, length)) {
      case Sequence::malformed: malformedAt_ = offset_ - before; return false;
      case Sequence::cutShort:
        offset_ += piece.size();
        return true;  // the piece was shorter than the rest of the sequence
      case Sequence::wellFormed: at = length - before; break;
    }
    pending_.clear();
  }
  const char* const data = piece.data();
  while (at < piece.size()) {
    at += asciiRun(data + at, data + piece.size());
    if (at == piece.size()) break;
    std::size_t length = 0;
    switch (readSequence(piece, at, length)) {
      case Sequence::malformed: malformedAt_ = offset_ + at; return false;
      case Sequence::cutShort:
        pending_.assign(piece.substr(at));
        offset_ += piece.size();
        return true;
      case Sequence::wellFormed: at += length; break;
    }
  }
  offset_ += piece.size();
  return true;
}

bool Utf8Check::finish() {
  if (!malformedAt_ && !pending_.empty()) malformedAt_ = offset_ - pending_.size();
  return !malformedAt_;
}

}  // namespace wall_engine::detail
