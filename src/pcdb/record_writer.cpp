#include "pcdb/record_writer.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pcdb/record_reader.h"

namespace tarnova {

namespace {

// Whether `c` is written escaped: a CR, and in a quoted field a quotation mark.
template <bool kQuoted>
inline bool Escaped(char c) {
  return c == '\r' || (kQuoted && c == '"');
}

constexpr uint64_t kOnes = 0x0101010101010101u;
// A word loaded from memory has its first byte lowest, which countr_zero() relies on below.
static_assert(std::endian::native == std::endian::little);

// The high bit of each byte of `x` that is zero, and no other bit.
inline uint64_t ZeroBytes(uint64_t x) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// Copies the bytes from `p` up to the first one written escaped, or up to `end`, to `out`, and
// returns where it stopped in both. Whole words are stored as they are looked at, and the output
// then moves on only to the first byte escaped, which later stores write over; a word goes at
// most as far ahead of its place as the escapes before it have made the output longer, so
// within twice the size of the text. Sixteen bytes at a time where the processor has the
// instructions for it (every x86-64), then eight in plain integer arithmetic, then one by one.
template <bool kQuoted>
inline const char* CopyPlain(const char* p, const char* end, char*& out) {
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16, out += 16) {
    const __m128i word = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), word);
    __m128i hits = _mm_cmpeq_epi8(word, _mm_set1_epi8('\r'));
    if (kQuoted) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(word, _mm_set1_epi8('"')));
    if (const int mask = _mm_movemask_epi8(hits); mask != 0) {
      out += std::countr_zero(static_cast<unsigned>(mask));
      return p + std::countr_zero(static_cast<unsigned>(mask));
    }
  }
#endif
  for (; end - p >= 8; p += 8, out += 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    std::memcpy(out, &word, 8);
    uint64_t hits = ZeroBytes(word ^ (kOnes * '\r'));
    if (kQuoted) hits |= ZeroBytes(word ^ (kOnes * '"'));
    if (hits != 0) {
      out += std::countr_zero(hits) / 8;
      return p + std::countr_zero(hits) / 8;
    }
  }
  for (; p != end && !Escaped<kQuoted>(*p); ++p) *out++ = *p;
  return p;
}

// Writes a value with every CR LF turned into "\n" and, in a quoted field, every quotation mark
// doubled; at most twice its size. Values are always framed by delimiters that are neither CR
// nor LF, so doing this per value gives the same line as doing it over the whole line.
// The text is looked at and copied in one pass.
template <bool kQuoted>
char* WriteEscaped(std::string_view value, char* out) {
  const char* p = value.data();
  const char* const end = p + value.size();
  for (;;) {
    p = CopyPlain<kQuoted>(p, end, out);
    if (p == end) return out;
    if (*p == '"') {
      out[0] = '"';
      out[1] = '"';
      out += 2;
      ++p;
    } else if (p + 1 < end && p[1] == '\n') {
      out[0] = '\\';
      out[1] = 'n';
      out += 2;
      p += 2;
    } else {
      *out++ = '\r';
      ++p;
    }
  }
}

char* Put(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

}  // namespace

size_t RecordLineBound(const RecordLayout& layout,
                       std::span<const std::optional<std::string_view>> values) {
  // Every value at most doubled, and four bytes of delimiters for each: "," and the quotation
  // marks, or a "~".
  size_t bound = 8;
  for (size_t slot = 0; slot < layout.slots(); ++slot) {
    bound += 2 * values[slot].value_or(std::string_view()).size() + 4;
  }
  return bound;
}

char* WriteRecordLine(const RecordLayout& layout,
                      std::span<const std::optional<std::string_view>> values, char* out) {
  const auto text = [&values](size_t slot) { return values[slot].value_or(std::string_view()); };
  out = WriteEscaped<false>(text(RecordLayout::kRecId), out);
  *out++ = ',';
  out = WriteEscaped<false>(text(RecordLayout::kStatus), out);
  out = Put(out, ",\"");
  for (const RecordLayout::Field& field : layout.fields()) {
    out = WriteEscaped<true>(text(field.slot), out);
    switch (field.kind) {
      case RecordLayout::Kind::kText:
        break;
      case RecordLayout::Kind::kAuthors:
        *out++ = '~';
        for (size_t k = 1; k < field.width; ++k) {
          if (text(field.slot + k).empty()) continue;
          out = WriteEscaped<true>(text(field.slot + k), out);
          *out++ = '~';
        }
        break;
      case RecordLayout::Kind::kPair:
        if (field.width > 1 && !text(field.slot + 1).empty()) {
          *out++ = '~';
          out = WriteEscaped<true>(text(field.slot + 1), out);
        }
        break;
    }
    out = Put(out, "\",\"");
  }
  out = WriteEscaped<true>(text(layout.other2_slot()), out);
  *out++ = '"';
  return out;
}

bool FormsLine(const RecordLayout& layout, const char* text, const uint32_t* ends,
               std::string_view line, std::string* scratch) {
  constexpr size_t kMostSlots = 64;
  std::optional<std::string_view> values[kMostSlots];
  if (layout.slots() > kMostSlots) return false;
  uint32_t begin = 0;
  for (size_t slot = 0; slot < layout.slots(); ++slot) {
    if (ends[slot] == RecordReader::kNoValue) continue;
    values[slot] = std::string_view(text + begin, ends[slot] - begin);
    begin = ends[slot];
  }
  const std::span<const std::optional<std::string_view>> all(values, layout.slots());
  const size_t bound = RecordLineBound(layout, all);
  if (scratch->size() < bound) scratch->resize(std::max(bound, 2 * scratch->size()));
  const char* const end = WriteRecordLine(layout, all, scratch->data());
  return std::string_view(scratch->data(), static_cast<size_t>(end - scratch->data())) == line;
}

}  // namespace tarnova
