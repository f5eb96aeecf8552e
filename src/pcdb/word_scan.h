// Copying text a word at a time while looking for one or two bytes in it, for the record reader
// and writer: each word is stored where it goes as it is looked at, so that the text is passed
// over once, and the caller moves on only as far as the first byte found.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarnova::word_scan {

// A word loaded from memory has its first byte lowest, which countr_zero() relies on below.
static_assert(std::endian::native == std::endian::little);

// Eight bytes in plain integer arithmetic. Hits are the high bit of each byte found.
struct Word8 {
  static constexpr ptrdiff_t kSize = 8;
  using Hits = uint64_t;

  // Copies the 8 bytes at `p` to `out`; returns where they hold `a` or `b`.
  static Hits CopyFind(const char* p, char* out, char a, char b) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    std::memcpy(out, &word, 8);
    return ZeroBytes(word ^ (kOnes * static_cast<unsigned char>(a))) |
           ZeroBytes(word ^ (kOnes * static_cast<unsigned char>(b)));
  }
  // The hits among the first `n` bytes, n below kSize.
  static Hits First(Hits hits, ptrdiff_t n) { return hits & ((uint64_t{1} << (8 * n)) - 1); }
  // The place of the first hit of hits that are not none.
  static int FirstHit(Hits hits) { return std::countr_zero(hits) / 8; }

 private:
  static constexpr uint64_t kOnes = 0x0101010101010101u;
  // The high bit of each byte of `x` that is zero, and no other bit: no carry crosses a byte.
  static uint64_t ZeroBytes(uint64_t x) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
    return ~(((x & kLow7) + kLow7) | x | kLow7);
  }
};

#if defined(__SSE2__)
// Sixteen bytes where the processor has the instructions for it (every x86-64). Hits are one
// bit per byte.
struct Word16 {
  static constexpr ptrdiff_t kSize = 16;
  using Hits = uint32_t;

  static Hits CopyFind(const char* p, char* out, char a, char b) {
    const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), word);
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(word, _mm_set1_epi8(a)),
                                      _mm_cmpeq_epi8(word, _mm_set1_epi8(b)));
    return static_cast<uint32_t>(_mm_movemask_epi8(hits));
  }
  static Hits First(Hits hits, ptrdiff_t n) { return hits & ((uint32_t{1} << n) - 1); }
  static int FirstHit(Hits hits) { return std::countr_zero(hits); }
};
using WideWord = Word16;
#else
using WideWord = Word8;
#endif

}  // namespace tarnova::word_scan
