#include "pcdb/cdb_format.h"

#include <algorithm>

namespace tarnova {

namespace {

constexpr size_t kNpos = std::string_view::npos;

bool IsPairName(std::string_view name) {
  return name == "Price" || name == "PubDate" || name == "ISBN" || name == "Pages";
}

bool HoldsLineBreakMarkers(std::string_view name) { return name == "Desc" || name == "Note"; }

// The position of the quotation mark that starts the separator `","` ending the quoted field
// that begins at `from`, or npos when the field is the last of the line. Doubled quotation marks
// are text; so is a single one that is not followed by `,"`.
size_t FindSeparator(std::string_view line, size_t from) {
  for (size_t i = line.find('"', from); i != kNpos; i = line.find('"', i)) {
    if (i + 1 < line.size() && line[i + 1] == '"') {
      i += 2;
    } else if (line.substr(i + 1, 2) == ",\"") {
      return i;
    } else {
      ++i;
    }
  }
  return kNpos;
}

// The text of the last field of a line: the rest of the line, less its closing quotation mark.
std::string_view LastField(std::string_view rest) {
  if (!rest.empty() && rest.back() == '"') rest.remove_suffix(1);
  return rest;
}

// Appends `raw` with every pair of quotation marks, read from the left, turned into one.
void AppendUnescaped(std::string_view raw, std::string* out) {
  for (size_t q = raw.find('"'); q != kNpos; q = raw.find('"')) {
    out->append(raw.substr(0, q + 1));
    raw.remove_prefix(q + 1);
    if (!raw.empty() && raw.front() == '"') raw.remove_prefix(1);
  }
  out->append(raw);
}

void AppendWithoutTildes(std::string_view text, std::string* out) {
  for (size_t t = text.find('~'); t != kNpos; t = text.find('~')) {
    out->append(text.substr(0, t));
    text.remove_prefix(t + 1);
  }
  out->append(text);
}

// Backslash and n (either case) become CR LF, from the left; the text keeps its length.
void ConvertLineBreakMarkers(std::string* text) {
  std::string& s = *text;
  for (size_t i = s.find('\\'); i != std::string::npos && i + 1 < s.size(); i = s.find('\\', i)) {
    if (s[i + 1] == 'n' || s[i + 1] == 'N') {
      s[i] = '\r';
      s[i + 1] = '\n';
      i += 2;
    } else {
      ++i;
    }
  }
}

// Appends a value with every CR LF turned into "\n" and, in a quoted field, every quotation mark
// doubled. Values are always framed by delimiters that are neither CR nor LF, so doing this per
// value gives the same line as doing it over the whole line. The two marks are looked for with
// memchr each and the text between them is appended as one run.
void AppendEscaped(std::string_view value, bool quoted, std::string* out) {
  size_t from = 0;
  size_t quote = quoted ? value.find('"') : kNpos;
  size_t cr = value.find('\r');
  while (quote != kNpos || cr != kNpos) {
    if (quote < cr) {
      out->append(value.substr(from, quote + 1 - from));
      out->push_back('"');
      from = quote + 1;
      quote = value.find('"', from);
      continue;
    }
    out->append(value.substr(from, cr - from));
    if (cr + 1 < value.size() && value[cr + 1] == '\n') {
      out->append("\\n");
      from = cr + 2;
    } else {
      out->push_back('\r');
      from = cr + 1;
    }
    cr = value.find('\r', from);
  }
  out->append(value.substr(from));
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

void LineReader::Feed(std::string_view piece) {
  if (start_ > 0) {
    buffer_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
  }
  buffer_.append(piece);
}

std::optional<std::string_view> LineReader::Next() {
  const std::string_view text(buffer_);
  const size_t cr = text.find('\r', scan_);
  if (cr == kNpos) {
    scan_ = text.size();
    if (!finished_ || start_ == text.size()) return std::nullopt;
    const std::string_view line = text.substr(start_);
    start_ = text.size();
    return line;
  }
  if (cr + 1 == text.size() && !finished_) {
    scan_ = cr;  // an LF may follow in the next piece
    return std::nullopt;
  }
  const std::string_view line = text.substr(start_, cr - start_);
  start_ = scan_ = (cr + 1 < text.size() && text[cr + 1] == '\n') ? cr + 2 : cr + 1;
  return line;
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
    : layout_(layout), text_(layout.slots()), present_(layout.slots(), 0) {}

std::string& RecordReader::Fill(size_t slot) {
  present_[slot] = 1;
  text_[slot].clear();
  return text_[slot];
}

void RecordReader::Parse(std::string_view line) {
  std::fill(present_.begin(), present_.end(), 0);
  const size_t comma = line.find(',');
  if (comma == kNpos) return;
  Fill(RecordLayout::kRecId).assign(line.substr(0, comma));
  const size_t opening = line.find(",\"", comma + 1);
  if (opening == kNpos) return;
  Fill(RecordLayout::kStatus).assign(line.substr(comma + 1, opening - comma - 1));

  size_t pos = opening + 2;
  for (const RecordLayout::Field& field : layout_.fields()) {
    const size_t end = FindSeparator(line, pos);
    if (end == kNpos) {
      StoreField(field, LastField(line.substr(pos)));
      return;
    }
    StoreField(field, line.substr(pos, end - pos));
    pos = end + 3;
  }
  AppendUnescaped(LastField(line.substr(pos)), &Fill(layout_.other2_slot()));
}

void RecordReader::StoreField(const RecordLayout::Field& field, std::string_view raw) {
  switch (field.kind) {
    case RecordLayout::Kind::kText:
      AppendUnescaped(raw, &Fill(field.slot));
      break;
    case RecordLayout::Kind::kAuthors: {
      scratch_.clear();
      AppendUnescaped(raw, &scratch_);
      // Authors are taken from the left while a "~" follows a non-empty text; when none is
      // taken the whole field is the first author.
      std::string_view authors[3] = {scratch_, {}, {}};
      std::string_view rest = scratch_;
      size_t taken = 0;
      for (size_t q = rest.find('~'); q != kNpos && q > 0 && taken < 3; q = rest.find('~')) {
        authors[taken++] = rest.substr(0, q);
        rest.remove_prefix(q + 1);
      }
      for (size_t k = 0; k < field.width; ++k)
        AppendWithoutTildes(authors[k], &Fill(field.slot + k));
      break;
    }
    case RecordLayout::Kind::kPair: {
      scratch_.clear();
      AppendUnescaped(raw, &scratch_);
      const std::string_view pair = scratch_;
      const size_t q = pair.find('~');
      Fill(field.slot).assign(pair.substr(0, q));
      if (q != kNpos && field.width > 1) Fill(field.slot + 1).assign(pair.substr(q + 1));
      break;
    }
  }
  if (field.line_break_slot != kNpos && present_[field.line_break_slot]) {
    ConvertLineBreakMarkers(&text_[field.line_break_slot]);
  }
}

void AppendRecordLine(const RecordLayout& layout,
                      std::span<const std::optional<std::string_view>> values, std::string* out) {
  const auto text = [&values](size_t slot) { return values[slot].value_or(std::string_view()); };
  AppendEscaped(text(RecordLayout::kRecId), false, out);
  out->push_back(',');
  AppendEscaped(text(RecordLayout::kStatus), false, out);
  out->append(",\"");
  for (const RecordLayout::Field& field : layout.fields()) {
    AppendEscaped(text(field.slot), true, out);
    switch (field.kind) {
      case RecordLayout::Kind::kText:
        break;
      case RecordLayout::Kind::kAuthors:
        out->push_back('~');
        for (size_t k = 1; k < field.width; ++k) {
          if (text(field.slot + k).empty()) continue;
          AppendEscaped(text(field.slot + k), true, out);
          out->push_back('~');
        }
        break;
      case RecordLayout::Kind::kPair:
        if (field.width > 1 && !text(field.slot + 1).empty()) {
          out->push_back('~');
          AppendEscaped(text(field.slot + 1), true, out);
        }
        break;
    }
    out->append("\",\"");
  }
  AppendEscaped(text(layout.other2_slot()), true, out);
  out->push_back('"');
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
