#include "pcdb/cdb_format.h"

#include <algorithm>

namespace tarnova {

namespace {

constexpr size_t kNpos = std::string_view::npos;

bool IsPairName(std::string_view name) {
  return name == "Price" || name == "PubDate" || name == "ISBN" || name == "Pages";
}

bool HoldsLineBreakMarkers(std::string_view name) { return name == "Desc" || name == "Note"; }

// Where the quoted field that begins at `from` ends: the position of the quotation mark that
// starts the separator `","` after it, or npos when the field is the last of the line; and
// whether the text up to there holds doubled quotation marks. Doubled quotation marks are text;
// so is a single one that is not followed by `,"`.
struct FieldEnd {
  size_t end;
  bool doubled;
};

FieldEnd FindSeparator(std::string_view line, size_t from) {
  bool doubled = false;
  for (size_t i = line.find('"', from); i != kNpos; i = line.find('"', i)) {
    if (i + 1 < line.size() && line[i + 1] == '"') {
      doubled = true;
      i += 2;
    } else if (line.substr(i + 1, 2) == ",\"") {
      return {i, doubled};
    } else {
      ++i;
    }
  }
  return {kNpos, doubled};
}

bool HoldsDoubledQuote(std::string_view text) {
  for (size_t q = text.find('"'); q != kNpos && q + 1 < text.size(); q = text.find('"', q + 1)) {
    if (text[q + 1] == '"') return true;
  }
  return false;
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

// Backslash and n (either case) become CR LF, from the left; the text keeps its length.
void ConvertLineBreakMarkers(char* text, size_t size) {
  const std::string_view s(text, size);
  for (size_t i = s.find('\\'); i != kNpos && i + 1 < size; i = s.find('\\', i)) {
    if (s[i + 1] == 'n' || s[i + 1] == 'N') {
      text[i] = '\r';
      text[i + 1] = '\n';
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

RecordReader::RecordReader(const RecordLayout& layout) : layout_(layout), pieces_(layout.slots()) {}

std::string_view RecordReader::Text(const Piece& piece) const {
  const char* base = piece.where == Where::kLine ? line_.data() : own_.data();
  return std::string_view(base + piece.offset, piece.size);
}

RecordReader::Piece RecordReader::InLine(std::string_view part) const {
  return {static_cast<size_t>(part.data() - line_.data()), part.size(), Where::kLine};
}

RecordReader::Piece RecordReader::Unescaped(std::string_view raw) {
  const size_t offset = own_.size();
  AppendUnescaped(raw, &own_);
  return {offset, own_.size() - offset, Where::kOwn};
}

void RecordReader::Parse(std::string_view line) {
  line_ = line;
  own_.clear();
  std::fill(pieces_.begin(), pieces_.end(), Piece{});
  const size_t comma = line.find(',');
  if (comma == kNpos) return;
  pieces_[RecordLayout::kRecId] = InLine(line.substr(0, comma));
  const size_t opening = line.find(",\"", comma + 1);
  if (opening == kNpos) return;
  pieces_[RecordLayout::kStatus] = InLine(line.substr(comma + 1, opening - comma - 1));

  size_t pos = opening + 2;
  for (const RecordLayout::Field& field : layout_.fields()) {
    const FieldEnd end = FindSeparator(line, pos);
    if (end.end == kNpos) {
      StoreField(field, LastField(line.substr(pos)), end.doubled);
      return;
    }
    StoreField(field, line.substr(pos, end.end - pos), end.doubled);
    pos = end.end + 3;
  }
  const std::string_view other2 = LastField(line.substr(pos));
  pieces_[layout_.other2_slot()] = HoldsDoubledQuote(other2) ? Unescaped(other2) : InLine(other2);
}

void RecordReader::StoreField(const RecordLayout::Field& field, std::string_view raw,
                              bool doubled) {
  // Without doubled quotation marks the field's text is the raw text itself.
  const Piece whole = doubled ? Unescaped(raw) : InLine(raw);
  const auto part = [&whole](size_t from, size_t size) {
    return Piece{whole.offset + from, size, whole.where};
  };
  switch (field.kind) {
    case RecordLayout::Kind::kText:
      pieces_[field.slot] = whole;
      break;
    case RecordLayout::Kind::kAuthors: {
      // Authors are taken from the left while a "~" follows a non-empty text; when none is
      // taken the whole field is the first author, less its tildes.
      const std::string_view text = Text(whole);
      Piece authors[3] = {whole, part(0, 0), part(0, 0)};
      size_t taken = 0;
      size_t from = 0;
      for (size_t q = text.find('~'); q != kNpos && q > from && taken < 3;
           q = text.find('~', from)) {
        authors[taken++] = part(from, q - from);
        from = q + 1;
      }
      if (taken == 0) DropTildes(authors[0]);
      for (size_t k = 0; k < field.width; ++k) pieces_[field.slot + k] = authors[k];
      break;
    }
    case RecordLayout::Kind::kPair: {
      const std::string_view text = Text(whole);
      const size_t q = text.find('~');
      pieces_[field.slot] = part(0, std::min(q, text.size()));
      if (q != kNpos && field.width > 1) {
        pieces_[field.slot + 1] = part(q + 1, text.size() - q - 1);
      }
      break;
    }
  }
  if (field.line_break_slot != kNpos && pieces_[field.line_break_slot].where != Where::kNone) {
    ConvertLineBreaks(pieces_[field.line_break_slot]);
  }
}

// The text with every "~" removed; in place when it is the reader's own already.
void RecordReader::DropTildes(Piece& piece) {
  const std::string_view text = Text(piece);
  if (text.find('~') == kNpos) return;
  if (piece.where == Where::kLine) {
    const size_t offset = own_.size();
    for (char c : text) {
      if (c != '~') own_.push_back(c);
    }
    piece = {offset, own_.size() - offset, Where::kOwn};
    return;
  }
  char* const begin = own_.data() + piece.offset;
  char* const end = std::remove(begin, begin + piece.size, '~');
  piece.size = static_cast<size_t>(end - begin);
}

// The text with its line-break markers converted; copied out of the line first when it has any.
void RecordReader::ConvertLineBreaks(Piece& piece) {
  if (Text(piece).find('\\') == kNpos) return;
  if (piece.where == Where::kLine) {
    const std::string_view text = Text(piece);
    piece = {own_.size(), text.size(), Where::kOwn};
    own_.append(text);
  }
  ConvertLineBreakMarkers(own_.data() + piece.offset, piece.size);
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
