// Realistic book collections in the CDB format, for benchmarks and end-to-end tests: titles,
// authors, long descriptions and notes with line breaks, prices, ISBNs; quotation marks, commas
// and tildes where a real collection has them; a few records carrying change marks. The same
// seed gives the same collection, byte for byte, on every machine.
//
// Every record is one the loader reads back column for column: authors are never empty before
// a later author, pair members and authors hold no "~", Desc and Note hold line breaks only as
// CR LF and never a backslash followed by n, and no value holds a lone CR or LF.
#pragma once

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace tarnova::tools {

// One book: the columns of a PC record, in record-set order.
struct Book {
  std::string rec_id, status, key, title, desc;
  std::string auth0, auth1, auth2;
  std::string cat, loc, rtg, fmt, stat, due, note, purch_from;
  std::string price, value, purch_date, pub, pub_date, copyright, pub_loc, url, ed, vol, series;
  std::string isbn, cat_num, read, lang, pages, cond, picture, other1, other2;

  static constexpr size_t kColumnCount = 36;
  // The columns in record-set order (REC_ID first, Other2 last).
  std::array<const std::string*, kColumnCount> Columns() const;
};

// The sort key a collection program derives from a title: quotation marks dropped, blanks
// trimmed, a leading article ("The", "A", "An") moved to the end after a comma.
std::string SortKeyOf(std::string_view title);

// Draws books one after another; record identifiers count up from 1.
class CollectionGenerator {
 public:
  explicit CollectionGenerator(uint64_t seed);

  Book Next();

 private:
  uint64_t Draw();
  // Uniform in [low, high].
  int Between(int low, int high);
  // True with probability per_mille / 1000.
  bool Chance(int per_mille);
  template <size_t N>
  std::string_view Pick(const std::array<std::string_view, N>& choices) {
    return choices[static_cast<size_t>(Between(0, static_cast<int>(N) - 1))];
  }

  std::string Title();
  std::string Author();
  std::string Prose(int length, bool paragraphs);
  std::string Date(int first_year, int last_year);
  std::string Money(int low_cents, int high_cents);
  std::string Isbn();

  uint64_t state_;
  int64_t next_id_ = 1;
};

// The header block of a file of `records` records, each line ended by CR LF: the record count,
// the sync mode MERGE, the field count 28 and the field descriptions 1 to 28.
std::string CdbHeader(int64_t records);

// Appends the record line of `book` and CR LF: REC_ID and STATUS bare, then the 28 quoted
// fields with quotation marks doubled, the authors and the pairs joined by "~" (empty partners
// left out), and every CR LF written as the two characters backslash and n.
void AppendCdbLine(const Book& book, std::string* out);

// Writes a whole collection of `records` books drawn from `seed`.
void WriteCollection(int64_t records, uint64_t seed, std::ostream& out);
std::string GenerateCollection(int64_t records, uint64_t seed);

}  // namespace tarnova::tools
