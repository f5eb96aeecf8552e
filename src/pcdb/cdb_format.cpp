#include "pcdb/cdb_format.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tarnova {

namespace {

constexpr size_t kNpos = std::string_view::npos;

bool IsPairName(std::string_view name) {
  return name == "Price" || name == "PubDate" || name == "ISBN" || name == "Pages";
}

bool HoldsLineBreakMarkers(std::string_view name) { return name == "Desc" || name == "Note"; }

// Where a copy of a field stopped: at its separator (passed over), at a tilde (passed over, not
// copied) or at the end of the line.
enum class Stop { kSeparator, kTilde, kLineEnd };

constexpr uint64_t kOnes = 0x0101010101010101u;
// A word loaded from memory has its first byte lowest, which countr_zero() relies on below.
static_assert(std::endian::native == std::endian::little);

// The high bit of each byte of `x` that is zero, and no other bit.
inline uint64_t ZeroBytes(uint64_t x) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// Copies `n` bytes 32 at a time, the first 32 whatever `n`: most runs are shorter, and copying
// them needs no decision. Up to 32 more bytes are read after them and written after them.
inline void CopyRun(char* out, const char* in, size_t n) {
  std::memcpy(out, in, 32);
  for (size_t k = 32; k < n; k += 32) std::memcpy(out + k, in + k, 32);
}

// Copies the quoted fields of a line one after the other, each up to where it stops: a pair of
// quotation marks is copied as one, from the left; a single one is text unless `,"` follows it
// (the separator, where that is looked for) or it ends the line (the closing one, dropped). A
// tilde stops the copy only where that is asked for.
//
// Each quotation mark is found with memchr from where the last one was dealt with, and each
// tilde, where one can stop the copy, between there and the next quotation mark; the text
// between them is copied in runs, so each byte is searched once. Nothing comes out longer than
// it went in, so `out` stays behind the bytes read; the runs may read kLinePadding bytes past the
// line and write kLinePadding bytes past the value, which the callers provide room for.
class FieldCopier {
 public:
  FieldCopier(const char* in, const char* end, char* out)
      : in_(in), end_(end), out_(out), scan_(in), quote_(Find(in, end, '"')) {}

  char* out() const { return out_; }
  void Rewind(char* out) { out_ = out; }
  // Whether a quotation mark was taken as text on its own, not one of a pair: the writer
  // would double it.
  bool lone_quote() const { return lone_quote_; }
  // Whether the last copy that reached the end of the line stopped at a closing quotation mark
  // that was the line's last byte.
  bool closed() const { return closed_; }

  template <bool kTildes, bool kSeparators>
  Stop Copy() {
    for (;;) {
      if (quote_ < scan_) quote_ = Find(scan_, end_, '"');
      const char* const mark = quote_;
      if (kTildes) {
        // From scan_: a lone quotation mark passed over had no tilde before it.
        const char* const tilde = Find(scan_, mark, '~');
        if (tilde != mark) {
          Run(tilde);
          in_ = scan_ = tilde + 1;
          return Stop::kTilde;
        }
      }
      if (end_ - mark <= 1) {  // no quotation mark left, or the closing one
        Run(mark);
        closed_ = mark != end_;
        in_ = scan_ = end_;
        return Stop::kLineEnd;
      }
      if (mark[1] == '"') {
        Run(mark + 1);
        in_ = scan_ = mark + 2;
      } else if (kSeparators && mark[1] == ',' && mark + 2 < end_ && mark[2] == '"') {
        Run(mark);
        in_ = scan_ = mark + 3;
        return Stop::kSeparator;
      } else {
        // A single quotation mark in the text goes with the run it is in.
        scan_ = mark + 1;
        lone_quote_ = true;
      }
    }
  }

 private:
  // The first `c` in [from, to), or `to`.
  static const char* Find(const char* from, const char* to, char c) {
    const void* hit = std::memchr(from, c, static_cast<size_t>(to - from));
    return hit != nullptr ? static_cast<const char*>(hit) : to;
  }
  // The text from in_ up to `to` is copied out.
  void Run(const char* to) {
    CopyRun(out_, in_, static_cast<size_t>(to - in_));
    out_ += to - in_;
  }

  const char* in_;
  const char* const end_;
  char* out_;
  const char* scan_;   // where the next quotation mark is looked for, at or after in_
  const char* quote_;  // the first quotation mark at or after scan_, or end_
  bool lone_quote_ = false;
  bool closed_ = false;
};

// Backslash and n (either case) become CR LF, from the left; the text keeps its length. Returns
// whether a capital N was among them, which the writer would not give back.
bool ConvertLineBreakMarkers(char* text, size_t size) {
  const std::string_view s(text, size);
  bool capital = false;
  for (size_t i = s.find('\\'); i != kNpos && i + 1 < size; i = s.find('\\', i)) {
    if (s[i + 1] == 'n' || s[i + 1] == 'N') {
      capital = capital || s[i + 1] == 'N';
      text[i] = '\r';
      text[i + 1] = '\n';
      i += 2;
    } else {
      ++i;
    }
  }
  return capital;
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

// The number in characters 9 and 10 of a line: blanks ignored, digits up to the first other
// character, 0 when there are none.
int DescriptionNumber(std::string_view line) {
  const std::string_view digits = line.size() > 8 ? line.substr(8, 2) : std::string_view();
  int value = 0;
  for (char c : digits) {
    if (c == ' ' || c == '\t') continue;
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

size_t LineBatcher::LastLinesEnd(const char* text, size_t from, size_t size) {
  // The byte before the new ones may be a CR that was last until now.
  for (size_t p = size - 1; p > from - (from > 0);) {
    if (text[--p] == '\r') return text[p + 1] == '\n' ? p + 2 : p + 1;
  }
  return 0;
}

bool IsRecordLine(std::string_view line) { return line.size() >= 4 && line.front() != '#'; }

RecordLayout::RecordLayout(const std::vector<std::string>& map_columns) {
  const size_t n = map_columns.size();
  columns_.reserve(n + 5);
  columns_ = {"REC_ID", "STATUS", "Key"};
  columns_.insert(columns_.end(), map_columns.begin(), map_columns.end());
  columns_.emplace_back("Other1");
  columns_.emplace_back("Other2");

  fields_.push_back({Kind::kText, kKey, 1, kNpos});
  for (size_t row = 0; row < n;) {
    const std::string& name = map_columns[row];
    Kind kind = Kind::kText;
    size_t span = 1;
    if (name == "Auth0") {
      kind = Kind::kAuthors;
      span = 3;
    } else if (IsPairName(name)) {
      kind = Kind::kPair;
      span = 2;
    }
    // Line-break markers are converted in the column of the group's last row.
    const size_t last = row + span - 1;
    const size_t line_break_slot =
        last < n && HoldsLineBreakMarkers(map_columns[last]) ? kKey + 1 + last : kNpos;
    fields_.push_back({kind, kKey + 1 + row, std::min(span, n - row), line_break_slot});
    row += span;
  }
  fields_.push_back({Kind::kText, kKey + 1 + n, 1, kNpos});
}

RecordReader::RecordReader(const RecordLayout& layout)
    : layout_(layout), ends_(layout.slots()), begins_(layout.slots()) {}

void RecordReader::Parse(std::string_view line) {
  line_.assign(line);
  line_.append(kLinePadding, '\0');
  own_.resize(line.size() + kLinePadding);
  ParseInto(std::string_view(line_.data(), line.size()), own_.data(), ends_.data());
  uint32_t begin = 0;
  for (size_t slot = 0; slot < ends_.size(); ++slot) {
    begins_[slot] = begin;
    if (ends_[slot] != kNoValue) begin = ends_[slot];
  }
}

size_t RecordReader::ParseInto(std::string_view line, char* text, uint32_t* ends,
                               bool* plain) const {
  std::fill_n(ends, layout_.slots(), kNoValue);
  bool unsure = true;
  if (plain != nullptr) *plain = false;
  const size_t comma = line.find(',');
  if (comma == kNpos) return 0;
  std::memcpy(text, line.data(), comma);
  ends[RecordLayout::kRecId] = static_cast<uint32_t>(comma);
  const size_t opening = line.find(",\"", comma + 1);
  if (opening == kNpos) return comma;
  // Whether the line is in the writer's form, which its values give again: every field there
  // and closed, no quotation mark alone, authors and pairs as the writer joins them, no capital
  // N in a line-break marker. Anything else is left unsure.
  unsure = false;
  std::memcpy(text + comma, line.data() + comma + 1, opening - comma - 1);
  ends[RecordLayout::kStatus] = static_cast<uint32_t>(opening - 1);

  FieldCopier copier(line.data() + opening + 2, line.data() + line.size(), text + opening - 1);
  const auto at = [text, &copier] { return static_cast<uint32_t>(copier.out() - text); };
  for (const RecordLayout::Field& field : layout_.fields()) {
    const uint32_t begin = at();
    Stop stop = Stop::kLineEnd;
    switch (field.kind) {
      case RecordLayout::Kind::kText:
        stop = copier.Copy<false, true>();
        ends[field.slot] = at();
        break;
      case RecordLayout::Kind::kAuthors: {
        // Authors are taken from the left while a "~" follows a non-empty text, three at most,
        // and the text after the last one taken is dropped; when none is taken the whole field
        // is the first author, less its tildes.
        size_t taken = 0;
        size_t tildes = 0;
        bool splitting = true;
        char* from = copier.out();
        while ((stop = copier.Copy<true, true>()) == Stop::kTilde) {
          ++tildes;
          if (!splitting) continue;
          if (taken < 3 && copier.out() > from) {
            if (taken < field.width) {
              ends[field.slot + taken] = at();
            } else {
              copier.Rewind(from);  // an author without a column
            }
            ++taken;
            from = copier.out();
          } else {
            splitting = false;
          }
        }
        if (taken == 0) {
          ends[field.slot] = at();
          // Only the field "~" is the writer's without an author taken.
          unsure = unsure || at() != begin || tildes != 1;
        } else {
          // Text after the last author taken is dropped.
          unsure = unsure || copier.out() != from || !splitting || taken > field.width;
          copier.Rewind(from);
        }
        for (size_t k = std::max<size_t>(taken, 1); k < field.width; ++k) {
          ends[field.slot + k] = at();
        }
        break;
      }
      case RecordLayout::Kind::kPair:
        stop = copier.Copy<true, true>();
        ends[field.slot] = at();
        if (stop == Stop::kTilde) {
          // The partner is the rest of the field, tildes and all.
          stop = copier.Copy<false, true>();
          // The writer leaves out an empty partner, and its tilde.
          unsure = unsure || at() == ends[field.slot] || field.width < 2;
          if (field.width > 1) {
            ends[field.slot + 1] = at();
          } else {
            copier.Rewind(text + ends[field.slot]);
          }
        }
        break;
    }
    if (field.line_break_slot != kNpos && ends[field.line_break_slot] != kNoValue) {
      const uint32_t from =
          field.line_break_slot == field.slot ? begin : ends[field.line_break_slot - 1];
      if (ConvertLineBreakMarkers(text + from, ends[field.line_break_slot] - from)) unsure = true;
    }
    if (stop == Stop::kLineEnd) return at();
  }
  copier.Copy<false, false>();
  ends[layout_.other2_slot()] = at();
  if (plain != nullptr) *plain = !unsure && copier.closed() && !copier.lone_quote();
  return at();
}

void AppendRecordLine(const RecordLayout& layout,
                      std::span<const std::optional<std::string_view>> values, std::string* out) {
  const size_t at = out->size();
  out->resize(at + RecordLineBound(layout, values));
  out->resize(static_cast<size_t>(WriteRecordLine(layout, values, out->data() + at) - out->data()));
}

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

HeaderBuilder::HeaderBuilder(int64_t record_count, int16_t field_count)
    : record_count_(record_count), field_count_(field_count) {}

bool HeaderBuilder::Add(std::string_view line) {
  if (line.empty() || line.front() != '#') return false;
  if (line.starts_with("#RECCNT:")) {
    line_ = "#RECCNT: " + std::to_string(record_count_);
  } else if (line.starts_with("#SYNCMODE:")) {
    line_ = "#SYNCMODE: MERGE";
  } else if (line.starts_with("#FLDCNT:")) {
    line_ = "#FLDCNT: " + std::to_string(field_count_);
  } else {
    line_.assign(line);
  }
  if (line_ != previous_) {
    text_ += line_;
    text_ += kCrLf;
  }
  previous_.swap(line_);
  return true;
}

std::string HeaderBuilder::Finish(std::string_view last_type) {
  for (int n = DescriptionNumber(previous_) + 1; n <= field_count_; ++n) {
    text_ += "#FLDNUM:";
    text_ += std::to_string(n);
    text_ += " TYPE:";
    text_ += last_type;
    text_ += " SIZE:0";
    text_ += kCrLf;
  }
  if (text_.size() >= 2) text_.resize(text_.size() - 2);
  return std::move(text_);
}

}  // namespace tarnova
