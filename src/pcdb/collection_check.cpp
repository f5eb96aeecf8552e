#include "pcdb/collection_check.h"

#include <algorithm>
#include <cstring>

namespace tarnova {

namespace {

constexpr char kByteOrderMark[3] = {'\xEF', '\xBB', '\xBF'};

// The first `c` in [from, to), or `to`.
const char* Find(const char* from, const char* to, char c) {
  if (from == to) return to;
  const void* hit = std::memchr(from, c, static_cast<size_t>(to - from));
  return hit != nullptr ? static_cast<const char*>(hit) : to;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

int64_t CollectionCheck::LinesIn(const std::vector<LineRange>& ranges) {
  int64_t lines = 0;
  for (const LineRange& range : ranges) lines += range.last - range.first + 1;
  return lines;
}

void CollectionChecker::Feed(std::string_view piece) {
  const char* p = piece.data();
  const char* const end = p + piece.size();
  // The mark is looked for before anything else, however the first bytes are split.
  while (!head_known_ && p < end) {
    head_[head_size_] = *p++;
    if (head_[head_size_] != kByteOrderMark[head_size_]) {
      head_known_ = true;
      Run(head_, head_ + head_size_ + 1);
    } else if (++head_size_ == sizeof kByteOrderMark) {
      head_known_ = true;
      check_.byte_order_mark = true;
    }
  }
  if (head_known_) Run(p, end);
}

void CollectionChecker::Run(const char* p, const char* const end) {
  if (state_ == State::kDone || p == end) return;
  // Each kind of byte that can end a stretch is searched for once per stretch of the piece.
  const char* next_cr = Find(p, end, '\r');
  const char* next_lf = Find(p, end, '\n');
  const char* const next_nul = Find(p, end, '\0');
  while (p < end) {
    if (state_ == State::kQuoted || state_ == State::kPlain) {
      if (next_cr < p) next_cr = Find(p, end, '\r');
      if (next_lf < p) next_lf = Find(p, end, '\n');
      const char* to = std::min({next_cr, next_lf, next_nul});
      // Before a CR that ends the line, quotation marks no longer matter: no LF is among them.
      const bool line_ends = next_cr < next_lf && next_cr < next_nul;
      if (!line_ends && state_ == State::kQuoted) to = Find(p, to, '"');
      if (to != p) {
        reader_length_ += static_cast<size_t>(to - p);
        line_has_bytes_ = true;
        p = to;
      }
      if (p == end) break;
    }
    if (state_ == State::kLineStart) {
      p = RecordHead(p, end);
      if (p == end) break;
    }
    Step(*p++);
    if (state_ == State::kDone) return;
  }
}

const char* CollectionChecker::RecordHead(const char* const p, const char* const end) {
  // As Step() would take the bytes one by one; a head that is longer, cut by the piece's end or
  // of another shape is left to it.
  constexpr ptrdiff_t kLongestIdentifier = 32;
  const char* const limit = p + std::min(end - p, kLongestIdentifier);
  const char* comma = p;
  while (comma < limit && *comma != ',' && *comma != '"' && *comma != '\r' && *comma != '\n' &&
         *comma != '\0') {
    ++comma;
  }
  // `,0x` and four hexadecimal digits, then `,"`.
  constexpr ptrdiff_t kStatusAndOpening = 9;
  if (*p == '#' || comma == p || comma == limit || end - comma < kStatusAndOpening ||
      *comma != ',' || comma[1] != '0' || comma[2] != 'x' || !IsHexDigit(comma[3]) ||
      !IsHexDigit(comma[4]) || !IsHexDigit(comma[5]) || !IsHexDigit(comma[6]) || comma[7] != ',' ||
      comma[8] != '"') {
    return p;
  }
  if (reader_length_ == 0) {
    reader_first_ = *p;
    reader_start_line_ = line_;
  }
  const char* const after = comma + kStatusAndOpening;
  reader_length_ += static_cast<size_t>(after - p);
  line_has_bytes_ = true;
  field2_length_ = 6;
  field2_status_ = true;
  EnterQuoted();
  return after;
}

void CollectionChecker::Step(char c) {
  if (c == '\0') {
    check_.first_nul_line = line_;
    state_ = State::kDone;
    return;
  }
  if (state_ == State::kAfterCr) {
    state_ = State::kLineStart;
    if (c == '\n') {  // CR LF: one line end
      ++line_;
      line_has_bytes_ = false;
      return;
    }
  }
  if (c == '\r') {
    EndReaderLine();
    state_ = State::kAfterCr;
    line_has_bytes_ = true;
    return;
  }
  if (reader_length_++ == 0) {
    reader_first_ = c;
    reader_start_line_ = line_;
  }
  if (c == '\n') {
    LineFeed(state_ != State::kQuoted && state_ != State::kQuoteComma);
    return;
  }
  line_has_bytes_ = true;
  switch (state_) {
    case State::kLineStart:
      if (c == '#') {
        if (after_lf_) RunTogether();
        after_lf_ = false;
        state_ = State::kPlain;
        break;
      }
      state_ = State::kField1;
      field1_length_ = 0;
      field1_bare_ = true;
      [[fallthrough]];
    case State::kField1:
      if (c == ',') {
        state_ = State::kField2;
        field2_length_ = 0;
        field2_status_ = field1_length_ > 0 && field1_bare_;
      } else {
        ++field1_length_;
        if (c == '"') field1_bare_ = false;
      }
      break;
    case State::kField2:
      StepInStatus(c);
      break;
    case State::kField2Comma:
      if (c == '"') {
        EnterQuoted();
      } else {
        // That comma was the status's own text.
        field2_status_ = false;
        if (c != ',') state_ = State::kField2;
      }
      break;
    case State::kQuoted:
      if (c == '"') state_ = State::kQuote;
      break;
    case State::kQuote:
      // Two quotation marks are one of the text; `","` is a separator; one alone is text.
      state_ = c == ',' ? State::kQuoteComma : State::kQuoted;
      break;
    case State::kQuoteComma:
      state_ = State::kQuoted;
      break;
    case State::kPlain:
    case State::kAfterCr:
    case State::kDone:
      break;
  }
}

void CollectionChecker::StepInStatus(char c) {
  if (c == ',') {
    state_ = State::kField2Comma;
    return;
  }
  // "0x" and four hexadecimal digits, nothing else.
  if (field2_length_ == 0) {
    field2_status_ = field2_status_ && c == '0';
  } else if (field2_length_ == 1) {
    field2_status_ = field2_status_ && c == 'x';
  } else {
    field2_status_ = field2_status_ && field2_length_ < 6 && IsHexDigit(c);
  }
  ++field2_length_;
}

void CollectionChecker::EnterQuoted() {
  state_ = State::kQuoted;
  const bool layout = field2_status_ && field2_length_ == 6;
  if (segment_starts_reader_line_) reader_layout_ = layout;
  if (after_lf_ && layout) RunTogether();
  after_lf_ = false;
}

void CollectionChecker::LineFeed(bool outside) {
  if (outside) {
    std::vector<LineRange>& ranges = check_.lf_ends;
    if (!ranges.empty() && ranges.back().last == line_ - 1) {
      ranges.back().last = line_;
    } else if (ranges.size() < CollectionCheck::kMaxRanges) {
      ranges.push_back({line_, line_});
    }
    ++check_.lf_end_lines;
    // What follows is a line of its own to whoever wrote it, and is looked at as one.
    after_lf_ = true;
    lf_line_ = line_;
    segment_starts_reader_line_ = false;
    state_ = State::kLineStart;
  } else {
    ++check_.value_line_feeds;
  }
  ++line_;
  line_has_bytes_ = false;
}

void CollectionChecker::RunTogether() {
  if (check_.run_together++ == 0) check_.first_run_together = lf_line_;
}

void CollectionChecker::EndReaderLine() {
  if (reader_length_ == 0) {
    in_header_ = false;
  } else if (in_header_ && reader_first_ == '#') {
    ++check_.header_lines;
  } else {
    in_header_ = false;
    if (reader_length_ >= 4 && reader_first_ != '#') {
      ++check_.record_lines;
      if (reader_layout_) {
        ++check_.layout_lines;
      } else if (check_.first_stray_line == 0) {
        check_.first_stray_line = reader_start_line_;
      }
    }
  }
  reader_length_ = 0;
  reader_layout_ = false;
  segment_starts_reader_line_ = true;
  after_lf_ = false;
}

CollectionCheck CollectionChecker::Finish() {
  if (!head_known_) {
    // Fewer bytes than a byte-order mark, all of them its first ones: text after all.
    head_known_ = true;
    Run(head_, head_ + head_size_);
  }
  if (state_ != State::kDone && reader_length_ > 0) EndReaderLine();
  check_.lines = line_has_bytes_ ? line_ : line_ - 1;
  using Verdict = CollectionCheck::Verdict;
  if (check_.first_nul_line != 0) {
    check_.verdict = Verdict::kBinary;
  } else if (check_.record_lines == 0 && check_.header_lines == 0) {
    check_.verdict = Verdict::kEmpty;
  } else if (check_.record_lines > 0 && check_.layout_lines == 0) {
    check_.verdict = Verdict::kNoRecordLayout;
  }
  return std::move(check_);
}

CollectionCheck CheckCollection(std::string_view bytes) {
  CollectionChecker checker;
  checker.Feed(bytes);
  return checker.Finish();
}

}  // namespace tarnova
