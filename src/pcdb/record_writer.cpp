#include "pcdb/record_writer.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#include "pcdb/record_reader.h"
#include "pcdb/word_scan.h"

namespace tarnova {

namespace {

// Whether `c` is written escaped: a CR, and in a quoted field a quotation mark.
template <bool kQuoted>
inline bool Escaped(char c) {
  return c == '\r' || (kQuoted && c == '"');
}

// Copies the bytes from `p` up to the first one written escaped, or up to `end`, to `out`, and
// returns where it stopped in both. A word stored goes at most as far ahead of its place as the
// escapes before it have made the output longer, so within twice the size of the text. Whole
// wide words, then eight bytes, then one by one.
template <bool kQuoted>
inline const char* CopyPlain(const char* p, const char* end, char*& out) {
  constexpr char kMark = kQuoted ? '"' : '\r';
  const auto words = [&]<typename Word>(Word) {
    for (; end - p >= Word::kSize; p += Word::kSize, out += Word::kSize) {
      if (const auto hits = Word::CopyFind(p, out, '\r', kMark); hits != 0) {
        out += Word::FirstHit(hits);
        p += Word::FirstHit(hits);
        return true;
      }
    }
    return false;
  };
  if (words(word_scan::WideWord()) || words(word_scan::Word8())) return p;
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

size_t RecordLineBound(const RecordLayout& layout, size_t value_bytes) {
  // Every value at most doubled, and four bytes of delimiters for each: "," and the quotation
  // marks, or a "~".
  return 8 + 2 * value_bytes + 4 * layout.slots();
}

size_t RecordLineBound(const RecordLayout& layout,
                       std::span<const std::optional<std::string_view>> values) {
  size_t value_bytes = 0;
  for (size_t slot = 0; slot < layout.slots(); ++slot) {
    value_bytes += values[slot].value_or(std::string_view()).size();
  }
  return RecordLineBound(layout, value_bytes);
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
