#include "html/detail/TokenizerInput.hpp"

#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace html::detail {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// Length of the run of ASCII bytes other than CR at the start of [p, end).
std::size_t plainAsciiRun(const unsigned char* p, const unsigned char* end) {
  const unsigned char* start = p;
#ifdef __SSE2__
  const __m128i cr = _mm_set1_epi8('\r');
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // The sign bits are the bytes outside ASCII; the compare marks the CRs.
    const auto mask =
        static_cast<unsigned>(_mm_movemask_epi8(block) | _mm_movemask_epi8(_mm_cmpeq_epi8(block, cr)));
    if (mask != 0)
      return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(__builtin_ctz(mask));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if ((word & 0x8080808080808080ULL) != 0)
      break;
    // A byte equal to 0x0D shows as a zero byte of word ^ 0x0D0D...; the classic zero-byte test.
    const std::uint64_t x = word ^ 0x0D0D0D0D0D0D0D0DULL;
    if (((x - 0x0101010101010101ULL) & ~x & 0x8080808080808080ULL) != 0)
      break;
    p += 8;
  }
  while (p != end && *p < 0x80 && *p != '\r')
    ++p;
  return static_cast<std::size_t>(p - start);
}

// The length of the valid UTF-8 sequence at p (whose first byte is not ASCII), or 0 when the
// bytes there are not one (Encoding standard, "UTF-8 decoder": the lead byte fixes the length
// and the range of the first continuation byte).
std::size_t validSequenceLength(const unsigned char* p, const unsigned char* end) {
  const unsigned char b = *p;
  std::size_t needed = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    needed = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    needed = 2;
    if (b == 0xE0)
      lower = 0xA0;
    if (b == 0xED)
      upper = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    needed = 3;
    if (b == 0xF0)
      lower = 0x90;
    if (b == 0xF4)
      upper = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) <= needed)
    return 0;
  for (std::size_t i = 1; i <= needed; ++i) {
    if (p[i] < lower || p[i] > upper)
      return 0;
    lower = 0x80;
    upper = 0xBF;
  }
  return needed + 1;
}

}  // namespace

bool needsPreprocessing(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p != end) {
    p += plainAsciiRun(p, end);
    if (p == end)
      return false;
    if (*p == '\r')
      return true;
    const std::size_t length = validSequenceLength(p, end);
    if (length == 0)
      return true;
    p += length;
  }
  return false;
}

std::string preprocessInput(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  while (p != end) {
    const std::size_t run = plainAsciiRun(p, end);
    out.append(reinterpret_cast<const char*>(p), run);
    p += run;
    if (p == end)
      break;
    const unsigned char b = *p;
    if (b == '\r') {
      out.push_back('\n');
      ++p;
      if (p != end && *p == '\n')
        ++p;
      continue;
    }
    // A multi-byte sequence: the lead byte fixes the length and the range of the first
    // continuation byte (Encoding standard, "UTF-8 decoder").
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      if (b == 0xE0)
        lower = 0xA0;
      if (b == 0xED)
        upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      if (b == 0xF0)
        lower = 0x90;
      if (b == 0xF4)
        upper = 0x8F;
    } else {
      out.append(replacementCharacter);
      ++p;
      continue;
    }
    std::size_t seen = 0;
    const unsigned char* q = p + 1;
    while (seen < needed && q != end && *q >= lower && *q <= upper) {
      lower = 0x80;
      upper = 0xBF;
      ++seen;
      ++q;
    }
    if (seen == needed)
      out.append(reinterpret_cast<const char*>(p), needed + 1);
    else
      out.append(replacementCharacter);  // the bytes so far form one invalid subsequence
    p = q;
  }
  return out;
}

}  // namespace html::detail
