// Whether a file's bytes are a CDB collection that the loader reads as its writer meant, and
// where not, which lines are at fault. A pure inspection: no file, no record set, no change to
// how the loader reads.
//
// Two faults are looked for.
// - Line ends. A line of the file ends at CR or CR LF; a line feed alone is text. A file whose
//   lines end with LF alone (converted by a tool, or lines added by one) is read with those
//   lines run together: a header line swallows the records after it, a record line swallows
//   the next record into its last field. A line feed inside a quoted field is a value's own
//   line break and is left alone; one outside the quoted fields of its line is taken as a line
//   end meant by whoever wrote it.
// - Not a collection. What marks a collection: its header block (lines beginning with "#" at
//   the top) and its record lines, which begin as the writer writes every record: a bare
//   identifier, a comma, a bare status "0x" and four hexadecimal digits, a comma and the
//   opening quotation mark of the quoted fields. A file is no collection when it holds a NUL
//   byte (no text does), when it holds neither a header line nor a record line (empty, or only
//   short or blank lines), or when none of the lines the loader would take as records begins
//   as one. A collection with some lines of another shape is still a collection: the loader
//   reads those as it always has.
//
// Lines are numbered from 1 as editors and line tools count them: each LF ends a line (a CR LF
// being one end); a CR alone does not. A leading UTF-8 byte-order mark is not part of the first
// line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarnova {

// Lines first to last, both included.
struct LineRange {
  int64_t first = 0;
  int64_t last = 0;
  bool operator==(const LineRange&) const = default;
};

// What an inspection found.
struct CollectionCheck {
  enum class Verdict {
    kCollection,
    kBinary,          // a NUL byte, first at line first_nul_line
    kEmpty,           // no header line and no line the loader takes as a record
    kNoRecordLayout,  // record lines, but none that begins as a record line does
  };
  Verdict verdict = Verdict::kCollection;

  bool byte_order_mark = false;
  int64_t lines = 0;             // as counted above; a last line without its LF counts
  int64_t header_lines = 0;      // lines of the header block
  int64_t record_lines = 0;      // lines the loader takes as records
  int64_t layout_lines = 0;      // ... of which begin as a record line does
  int64_t first_nul_line = 0;    // 0 when there is no NUL
  int64_t first_stray_line = 0;  // the first record line of another shape; 0 when none

  // Lines that end with LF alone outside quoted fields, in order, consecutive lines joined.
  // At most kMaxRanges ranges are kept; lf_end_lines counts them all.
  static constexpr size_t kMaxRanges = 64;
  std::vector<LineRange> lf_ends;
  int64_t lf_end_lines = 0;
  bool lf_ends_complete() const { return lf_end_lines == LinesIn(lf_ends); }
  // Of those, how many are followed by a header line or a record line, which the loader would
  // run into the line before; the first such line. The fault is these, not a stray LF.
  int64_t run_together = 0;
  int64_t first_run_together = 0;

  // Line feeds inside quoted fields: values' own line breaks, which a conversion of every line
  // end to CR LF would turn into line ends.
  int64_t value_line_feeds = 0;

  bool is_collection() const { return verdict == Verdict::kCollection; }
  // Whether a sync must not use the file: not a collection, or lines it would run together.
  bool refused() const { return !is_collection() || run_together > 0; }

  static int64_t LinesIn(const std::vector<LineRange>& ranges);
  bool operator==(const CollectionCheck&) const = default;
};

// Inspects a file given piece by piece: each piece is looked at once, as it comes, and neither
// it nor any line of it is kept or copied.
class CollectionChecker {
 public:
  // The next bytes of the file, in order; any size, empty included.
  void Feed(std::string_view piece);
  // The file has ended. Call once; the checker is spent after it.
  CollectionCheck Finish();

 private:
  enum class State : uint8_t {
    kLineStart,    // before a line's first byte
    kPlain,        // a "#" line, which has no fields
    kField1,       // in the bare identifier
    kField2,       // in the bare status
    kField2Comma,  // a comma in or after the status
    kQuoted,       // inside a quoted field
    kQuote,        // a quotation mark inside a quoted field
    kQuoteComma,   // a quotation mark and a comma inside a quoted field
    kAfterCr,      // a CR, which an LF may follow
    kDone,         // a NUL was found: nothing more to learn
  };

  // Takes bytes of the file, after its byte-order mark if any.
  void Run(const char* p, const char* end);
  void Step(char c);
  // Step within the status field (field 2) of a record line.
  void StepInStatus(char c);
  // At a line's start: the head of a record line at `p` taken whole, returning where it ends;
  // `p` when it is not one.
  const char* RecordHead(const char* p, const char* end);
  void EnterQuoted();
  void LineFeed(bool outside);
  void RunTogether();
  void EndReaderLine();

  CollectionCheck check_;
  State state_ = State::kLineStart;
  // The first bytes of the file, until they are known to be or not to be a byte-order mark.
  char head_[3] = {};
  size_t head_size_ = 0;
  bool head_known_ = false;

  int64_t line_ = 1;
  bool line_has_bytes_ = false;
  // The loader's line, from one CR to the next: how long it is so far, its first byte, whether
  // it begins as a record line does, and the line where it began.
  size_t reader_length_ = 0;
  char reader_first_ = 0;
  bool reader_layout_ = false;
  int64_t reader_start_line_ = 1;
  bool in_header_ = true;
  // Whether the line being read is the first of the loader's line, or follows an LF outside
  // quoted fields, which ended line lf_line_ and is yet to be judged by what follows it.
  bool segment_starts_reader_line_ = true;
  bool after_lf_ = false;
  int64_t lf_line_ = 0;
  // The head of a line so far.
  size_t field1_length_ = 0;
  bool field1_bare_ = true;
  size_t field2_length_ = 0;
  bool field2_status_ = true;
};

// Inspects a whole file's bytes.
CollectionCheck CheckCollection(std::string_view bytes);

}  // namespace tarnova
