#pragma once

#include <array>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace html {

/// For each byte value, whether it is one of `bytes`.
template <char... bytes>
inline constexpr std::array<bool, 256> byteSet = [] {
  std::array<bool, 256> set{};
  ((set[static_cast<unsigned char>(bytes)] = true), ...);
  return set;
}();

/// The first byte in [at, end) that is one of `bytes`, or `end`; sixteen bytes at a time where the
/// machine has SSE2. For the writers of markup, which look for the characters they escape.
template <char... bytes>
const char* findFirstOf(const char* at, const char* const end) {
#ifdef __SSE2__
  while (end - at >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i hits = _mm_setzero_si128();
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(bytes)))), ...);
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return at + __builtin_ctz(mask);
    at += 16;
  }
#endif
  while (at != end && !byteSet<bytes...>[static_cast<unsigned char>(*at)]) ++at;
  return at;
}

}  // namespace html
