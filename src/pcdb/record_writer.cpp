#include "pcdb/record_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "pcdb/record_reader.h"

namespace tarnova {

namespace {

constexpr uint64_t kOnes = 0x0101010101010101u;
// A word loaded from memory has its first byte lowest, which countr_zero() relies on below.
static_assert(std::endian::native == std::endian::little);

// The high bit of each byte of `x` that is zero, and no other bit.
inline uint64_t ZeroBytes(uint64_t x) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// The first quotation mark (where `kQuoted`) or CR at or after `p`, or `end`; `begin` is where
// the text starts, at or before `p`. Eight bytes are looked at a time, in plain integer
// arithmetic; the last few, after the last whole eight, as the last eight of the text
// where it has as many, with the hits before `p` dropped.
template <bool kQuoted>
const char* FindEscaped(const char* begin, const char* p, const char* end) {
  const auto hits_in = [](const char* at) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    uint64_t hits = ZeroBytes(word ^ (kOnes * '\r'));
    if (kQuoted) hits |= ZeroBytes(word ^ (kOnes * '"'));
    return hits;
  };
  for (; end - p >= 8; p += 8) {
    if (const uint64_t hits = hits_in(p); hits != 0) return p + std::countr_zero(hits) / 8;
  }
  if (p == end) return end;
  if (end - begin >= 8) {
    const char* const last = end - 8;
    const uint64_t hits = hits_in(last) & (~uint64_t{0} << (8 * (p - last)));
    return hits != 0 ? last + std::countr_zero(hits) / 8 : end;
  }
  for (; p < end; ++p) {
    if (*p == '\r' || (kQuoted && *p == '"')) return p;
  }
  return end;
}

// Writes a value with every CR LF turned into "\n" and, in a quoted field, every quotation mark
// doubled; at most twice its size. Values are always framed by delimiters that are neither CR
// nor LF, so doing this per value gives the same line as doing it over the whole line.
template <bool kQuoted>
char* WriteEscaped(std::string_view value, char* out) {
  const char* p = value.data();
  const char* const end = p + value.size();
  for (;;) {
    const char* const mark = FindEscaped<kQuoted>(value.data(), p, end);
    // An empty value may have no data at all, which memcpy must not be given.
    if (mark != p) std::memcpy(out, p, static_cast<size_t>(mark - p));
    out += mark - p;
    if (mark == end) return out;
    if (*mark == '"') {
      out[0] = '"';
      out[1] = '"';
      out += 2;
      p = mark + 1;
    } else if (mark + 1 < end && mark[1] == '\n') {
      out[0] = '\\';
      out[1] = 'n';
      out += 2;
      p = mark + 2;
    } else {
      *out++ = '\r';
      p = mark + 1;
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
