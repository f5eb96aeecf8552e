#include "pcdb/record_reader.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "pcdb/word_scan.h"

namespace tarnova {

namespace {

constexpr size_t kNpos = std::string_view::npos;

// Where a copy of a field stopped: at its separator (passed over), at a tilde (passed over, not
// copied) or at the end of the line.
enum class Stop { kSeparator, kTilde, kLineEnd };

// Copies the quoted fields of a line one after the other, each up to where it stops: a pair of
// quotation marks is copied as one, from the left; a single one is text unless `,"` follows it
// (the separator, where that is looked for) or it ends the line (the closing one, dropped). A
// tilde stops the copy only where that is asked for.
//
// The text is copied a word at a time as it is looked at for the next quotation mark (or tilde),
// so each byte is passed over once. Nothing comes out longer than it went in, so `out` stays
// behind the bytes read; a word may read up to a word past the line and write as far past the
// value, within the kLinePadding bytes the callers provide room for.
class FieldCopier {
 public:
  FieldCopier(const char* in, const char* end, char* out) : in_(in), end_(end), out_(out) {}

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
      const char* const mark = CopyToMark(kTildes ? '~' : '"');
      if (mark == end_) {
        closed_ = false;
        return Stop::kLineEnd;
      }
      if (kTildes && *mark == '~') {
        in_ = mark + 1;
        return Stop::kTilde;
      }
      if (end_ - mark == 1) {  // the closing quotation mark
        closed_ = true;
        in_ = end_;
        return Stop::kLineEnd;
      }
      if (kSeparators && mark[1] == ',' && mark + 2 < end_ && mark[2] == '"') {
        in_ = mark + 3;
        return Stop::kSeparator;
      }
      // A pair is copied as one; a single quotation mark in the text goes with the text.
      *out_++ = '"';
      if (mark[1] == '"') {
        in_ = mark + 2;
      } else {
        in_ = mark + 1;
        lone_quote_ = true;
      }
    }
  }

 private:
  using Word = word_scan::WideWord;

  // Copies from in_ up to the first quotation mark or `also`, or to the end of the line, and
  // returns where it stopped, in_ and out_ moved there.
  const char* CopyToMark(char also) {
    for (;;) {
      auto hits = Word::CopyFind(in_, out_, '"', also);
      const ptrdiff_t left = end_ - in_;
      if (left < Word::kSize) hits = Word::First(hits, left);
      if (hits != 0) {
        const int at = Word::FirstHit(hits);
        in_ += at;
        out_ += at;
        return in_;
      }
      if (left <= Word::kSize) {
        out_ += left;
        in_ = end_;
        return in_;
      }
      in_ += Word::kSize;
      out_ += Word::kSize;
    }
  }

  const char* in_;
  const char* const end_;
  char* out_;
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

// Copies an author field into its columns. Authors are taken from the left while a "~" follows
// a non-empty text, three at most, and the text after the last one taken is dropped; when none
// is taken the whole field is the first author, less its tildes. `unsure` is set where the field
// is not as the writer joins authors.
Stop CopyAuthors(FieldCopier& copier, const RecordLayout::Field& field, char* text, uint32_t* ends,
                 bool* unsure) {
  const auto at = [text, &copier] { return static_cast<uint32_t>(copier.out() - text); };
  const uint32_t begin = at();
  Stop stop = Stop::kLineEnd;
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
    *unsure = *unsure || at() != begin || tildes != 1;
  } else {
    // Text after the last author taken is dropped.
    *unsure = *unsure || copier.out() != from || !splitting || taken > field.width;
    copier.Rewind(from);
  }
  for (size_t k = std::max<size_t>(taken, 1); k < field.width; ++k) {
    ends[field.slot + k] = at();
  }
  return stop;
}

// Copies a pair field into its columns: the first is what stands before the first tilde, the
// partner the rest of the field. `unsure` is set where the field is not as the writer joins a
// pair.
Stop CopyPair(FieldCopier& copier, const RecordLayout::Field& field, char* text, uint32_t* ends,
              bool* unsure) {
  const auto at = [text, &copier] { return static_cast<uint32_t>(copier.out() - text); };
  Stop stop = copier.Copy<true, true>();
  ends[field.slot] = at();
  if (stop == Stop::kTilde) {
    // The partner is the rest of the field, tildes and all.
    stop = copier.Copy<false, true>();
    // The writer leaves out an empty partner, and its tilde.
    *unsure = *unsure || at() == ends[field.slot] || field.width < 2;
    if (field.width > 1) {
      ends[field.slot + 1] = at();
    } else {
      copier.Rewind(text + ends[field.slot]);
    }
  }
  return stop;
}

}  // namespace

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
      case RecordLayout::Kind::kAuthors:
        stop = CopyAuthors(copier, field, text, ends, &unsure);
        break;
      case RecordLayout::Kind::kPair:
        stop = CopyPair(copier, field, text, ends, &unsure);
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

}  // namespace tarnova
