// The CDB text format: splitting a file into lines, reading a record line into column values,
// forming a record line from them, and bringing a header block up to date. Pure functions of
// their inputs: no file, no record set.
//
// A record line is: field 1 (record identifier) and field 2 (record status), bare and separated
// by commas, then the quoted fields, each opened by `,"` after field 2 and by the separator
// `","` after another quoted field, the last one closed by a quotation mark. Inside a quoted
// field two quotation marks stand for one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"

namespace tarnova {

// The bytes after a line that the record reader may read, and after its values that it may
// write: it copies 32 bytes at a time, so it passes an end by up to 32.
inline constexpr size_t kLinePadding = 64;

// Reads a text in batches of whole lines, for the lines to be worked on apart from the reading.
// A line ends at CR or at CR LF and the terminator is not part of it; a lone LF is an ordinary
// character. Text after the last terminator is the last line.
class LineBatcher {
 public:
  // A batch is about `piece` bytes, more where a line is longer.
  explicit LineBatcher(size_t piece) : piece_(piece) {}

  // Reads into `batch`, through `read(buffer, n)` (the bytes read, 0 at the end), the lines
  // that follow: at least one whole line, each with its terminator but perhaps the text's last,
  // followed by kLinePadding bytes that may be read. Returns their size, 0 at the end of the
  // text. `batch` keeps its room from one call to the next.
  template <typename Read>
  size_t Fill(Read&& read, std::vector<char>* batch);

 private:
  // Where the lines end that [0, size) holds whole, when the bytes from `from` on are new: after
  // the last terminator among them, a CR that is the last byte excepted (an LF may follow it);
  // 0 when there is none.
  static size_t LastLinesEnd(const char* text, size_t from, size_t size);

  size_t piece_;
  std::string rest_;  // bytes read after the last batch's last line
  bool ended_ = false;
};

template <typename Read>
size_t LineBatcher::Fill(Read&& read, std::vector<char>* batch) {
  size_t size = rest_.size();
  if (batch->size() < size + piece_ + kLinePadding) batch->resize(size + piece_ + kLinePadding);
  std::memcpy(batch->data(), rest_.data(), size);
  rest_.clear();
  while (!ended_) {
    // A vector grows geometrically, so a line of any length is copied a bounded number of times.
    if (batch->size() < size + piece_ + kLinePadding) batch->resize(size + piece_ + kLinePadding);
    const size_t got = read(batch->data() + size, piece_);
    if (got == 0) {
      ended_ = true;
      break;
    }
    const size_t from = size;
    size += got;
    if (const size_t end = LastLinesEnd(batch->data(), from, size); end != 0) {
      rest_.assign(batch->data() + end, size - end);
      size = end;
      break;
    }
  }
  return size;
}

// Calls on_line(line) for each line of `text`, which ends where a line ends, as a batch of
// LineBatcher does.
template <typename OnLine>
void ForEachLineOf(std::string_view text, OnLine&& on_line) {
  for (size_t at = 0; at < text.size();) {
    const size_t cr = text.find('\r', at);
    if (cr == std::string_view::npos) {
      on_line(text.substr(at));
      return;
    }
    on_line(text.substr(at, cr - at));
    at = cr + 1 < text.size() && text[cr + 1] == '\n' ? cr + 2 : cr + 1;
  }
}

// Reads a text to its end through `read(buffer, n)` (returns the bytes read, 0 at the end) and
// calls `on_line(line)` for each line until it returns false. Reads stop at the batch that holds
// the line it returned false for.
template <typename Read, typename OnLine>
void ForEachLine(Read&& read, OnLine&& on_line) {
  LineBatcher batcher(size_t{1} << 16);
  std::vector<char> batch;
  bool more = true;
  while (more) {
    const size_t size = batcher.Fill(read, &batch);
    if (size == 0) return;
    ForEachLineOf(std::string_view(batch.data(), size),
                  [&](std::string_view line) { more = more && on_line(line); });
  }
}

// The UTF-8 byte-order mark that an editor's "save as UTF-8" puts at the start of a file. It is
// no part of the first line: the header (or the first record) is read after it, and a file
// rewritten starts with it again.
inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
// The length of the mark that `text`, the start of a file, begins with: 0 or kUtf8Mark.size().
inline size_t MarkLength(std::string_view text) {
  return text.starts_with(kUtf8Mark) ? kUtf8Mark.size() : 0;
}

// A line the loader takes as a record line: not beginning with "#", at least 4 characters.
bool IsRecordLine(std::string_view line);

// Which fields of a record line fill which columns of a record. Built once from the column
// names of the field map's data rows; the names "Auth0" (three authors in one field) and
// "Price", "PubDate", "ISBN", "Pages" (a pair in one field, with the next row as partner) are
// recognised exactly, with regard to letter case.
class RecordLayout {
 public:
  // Slots of the fixed columns; the map's columns follow Key, then Other1 and Other2.
  static constexpr size_t kRecId = 0;
  static constexpr size_t kStatus = 1;
  static constexpr size_t kKey = 2;

  explicit RecordLayout(const std::vector<std::string>& map_columns);

  // Every column of a record in record-set order; a value's slot is its index here.
  const std::vector<std::string>& columns() const { return columns_; }
  size_t slots() const { return columns_.size(); }

  enum class Kind { kText, kAuthors, kPair };
  struct Field {
    Kind kind;
    size_t slot;   // the first column the field fills
    size_t width;  // columns it fills: 1, up to 3 authors, up to 2 for a pair
    // A column holding line breaks as "\n" markers (Desc, Note), or npos.
    size_t line_break_slot;
  };
  // The quoted fields from Key to Other1, in line order; Other2 ends the line.
  const std::vector<Field>& fields() const { return fields_; }
  size_t other2_slot() const { return columns_.size() - 1; }

 private:
  std::vector<std::string> columns_;
  std::vector<Field> fields_;
};

// Reads record lines into column values, keeping its buffers from line to line.
//
// A field that the line holds fills its column(s); a field it does not hold leaves them without
// a value. Field 1 needs the comma after it and field 2 the `,"` after it. A quoted field ends
// at its separator; where there is none it is the last field of the line and runs to the end,
// less a closing quotation mark, and the fields after it hold no value. Other2 always runs to
// the end of the line. Nothing is carried over from an earlier line.
//
// The line is read once, from the left: each field is copied out as it is scanned, its doubled
// quotation marks undone, its authors or pair split and its tildes dropped on the way, so that
// the values come out back to back in slot order. Only line-break markers are converted after,
// in the one column that holds them.
class RecordReader {
 public:
  // ParseInto()'s end of a slot without a value.
  static constexpr uint32_t kNoValue = std::numeric_limits<uint32_t>::max();

  explicit RecordReader(const RecordLayout& layout);

  // Reads `line` into the reader's own buffer, for Value().
  void Parse(std::string_view line);

  // The column value of slot `slot` from the last line parsed; nullopt when it has none. Valid
  // until the next Parse().
  std::optional<std::string_view> Value(size_t slot) const {
    if (ends_[slot] == kNoValue) return std::nullopt;
    return std::string_view(own_.data() + begins_[slot], ends_[slot] - begins_[slot]);
  }

  // Reads `line`, shorter than kNoValue bytes and followed by kLinePadding bytes that may be
  // read, writing its values back to back in slot order at `text`, which has room for
  // line.size() + kLinePadding bytes (the values never take more than line.size()). `ends` gets
  // a value per slot: where its value ends in `text`, or kNoValue. Returns the bytes written.
  // `plain`, when given, is set when the line is surely the one AppendRecordLine() forms from
  // its values (a line in that form may still be left unsure, never the other way round).
  size_t ParseInto(std::string_view line, char* text, uint32_t* ends, bool* plain = nullptr) const;

 private:
  const RecordLayout& layout_;
  std::string line_;  // the line of Parse(), padded
  std::string own_;
  std::vector<uint32_t> ends_;
  std::vector<uint32_t> begins_;
};

// Appends the record line of one record (without its line terminator) to `out`. `values` holds
// a value per slot of `layout`; a column without a value counts as empty text. Quotation marks
// in quoted fields are doubled, every CR LF becomes "\n", authors and pairs are joined by "~"
// with empty partners left out.
void AppendRecordLine(const RecordLayout& layout,
                      std::span<const std::optional<std::string_view>> values, std::string* out);

// The same line written at `out`, which has room for RecordLineBound() bytes; returns its end.
char* WriteRecordLine(const RecordLayout& layout,
                      std::span<const std::optional<std::string_view>> values, char* out);
// The most bytes WriteRecordLine() can write for these values.
size_t RecordLineBound(const RecordLayout& layout,
                       std::span<const std::optional<std::string_view>> values);

// Whether the record line formed from values packed as RecordReader::ParseInto() writes them
// (back to back at `text`, their ends in `ends`) is `line`, byte for byte: then the line needs
// nothing kept beside its values to be written back as it was read. `scratch` is room the check
// keeps from call to call.
bool FormsLine(const RecordLayout& layout, const char* text, const uint32_t* ends,
               std::string_view line, std::string* scratch);

// Brings the header block of a CDB file up to date, fed the file's lines from its start:
// "#RECCNT:", "#SYNCMODE:" and "#FLDCNT:" lines rewritten, a line equal to the one before it
// dropped, and the field descriptions after the last one present added up to the field count.
class HeaderBuilder {
 public:
  HeaderBuilder(int64_t record_count, int16_t field_count);

  // Takes the next line of the file. Returns false, keeping nothing, for the first line that
  // does not begin with "#": the header block ends there and no further line may be added.
  bool Add(std::string_view line);
  // The header text: its lines joined by CR LF, none after the last. Added descriptions carry
  // the type code `last_type`.
  std::string Finish(std::string_view last_type);

 private:
  int64_t record_count_;
  int16_t field_count_;
  std::string text_;
  std::string previous_;
  std::string line_;
};

}  // namespace tarnova
