/*
 * Checks the collection generator on its sort keys, its header, its text and the books it makes.
 * The round-trip test joins the last two: it runs a CollectionGenerator with the seed that the
 * text was made from and compares its books, in order, with the columns that the record reader
 * gets out of the lines. It therefore needs GenerateCollection() to take its books in the order
 * that Next() gives them.
 */
#include "collection_generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "pcdb/cdb_lines.h"
#include "pcdb/record_layout.h"
#include "support/record_lines.h"

namespace tarnova::tools {
namespace {

// The lines of a text whose every line ends with CR LF; fails the test on a lone CR or LF.
std::vector<std::string_view> CrLfLines(std::string_view text) {
  // The views point into `text`, so the caller's string must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    EXPECT_NE(end, std::string_view::npos) << "the last line has no CR LF";
    // EXPECT_NE only records the failure, so the loop has to stop here: substr() throws for a
    // start at npos. The unfinished last line is left out of the result.
    if (end == std::string_view::npos) break;
    EXPECT_EQ(text.substr(end, 2), "\r\n") << "a lone CR or LF after: " << text.substr(0, end);
    lines.push_back(text.substr(0, end));
    // A lone CR or LF may be the last byte, and removing two bytes there would go past the end of
    // the view.
    text.remove_prefix(std::min(text.size(), end + 2));
  }
  return lines;
}

// The article counts only as a whole word with a title after it, so "Theatre of War" and a bare
// "The" stay as they are; quotation marks and outer blanks do not hide it.
TEST(SortKeyOf, MovesTheLeadingArticleAndDropsQuotationMarks) {
  struct Case {
    std::string_view title, key;
  } const cases[] = {
      {"The Good Read", "Good Read, The"},
      {"A \"Good\" Read", "Good Read, A"},
      {"An Island", "Island, An"},
      {"Anna Karenina", "Anna Karenina"},
      {"Theatre of War", "Theatre of War"},
      {"  The  Sea ", "Sea, The"},
      {"\"The\" Sea", "Sea, The"},
      {"Blood, Sweat and Tears", "Blood, Sweat and Tears"},
      {"The", "The"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SortKeyOf(c.title), c.key) << c.title;
}

TEST(CdbHeader, StatesTheCountModeFieldCountAndEveryDescription) {
  std::string expected = "#RECCNT: 32767\r\n#SYNCMODE: MERGE\r\n#FLDCNT: 28\r\n";
  for (int n = 1; n <= 28; ++n) {
    expected += "#FLDNUM:" + std::to_string(n) + " TYPE:S SIZE:0\r\n";
  }
  EXPECT_EQ(CdbHeader(32767), expected);
  // With no records the text is the bare header.
  EXPECT_EQ(GenerateCollection(0, 1), CdbHeader(0));
}

TEST(GenerateCollection, IsTheSameForASeedAndDiffersBetweenSeeds) {
  const std::string first = GenerateCollection(200, 42);
  EXPECT_EQ(GenerateCollection(200, 42), first);
  EXPECT_NE(GenerateCollection(200, 43), first);

  std::ostringstream streamed;
  WriteCollection(200, 42, streamed);
  EXPECT_EQ(streamed.str(), first);
}

// The loader must get back exactly the columns that were generated: this holds the generator to
// the line format (escaping, separators, authors, pairs, line breaks).
TEST(GenerateCollection, EveryLineReadsBackAsTheBookItWasMadeFrom) {
  constexpr int64_t kRecords = 3000;
  const std::string text = GenerateCollection(kRecords, 7);
  const std::vector<std::string_view> lines = CrLfLines(text);
  // The header makes up the 31: three lines of counts and mode, then 28 descriptions.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kRecords) + 31);

  const RecordLayout& layout = testing::Layout();
  // Below, a slot indexes both the layout and the book's columns, so the two must be equally long.
  ASSERT_EQ(layout.slots(), Book::kColumnCount);
  testing::LineValues reader(layout);
  CollectionGenerator books(7);
  for (size_t i = 31; i < lines.size(); ++i) {
    ASSERT_TRUE(IsRecordLine(lines[i])) << lines[i];
    reader.Parse(lines[i]);
    const Book book = books.Next();
    const auto columns = book.Columns();
    for (size_t slot = 0; slot < layout.slots(); ++slot) {
      // A pair without its partner leaves the partner without a value; it was empty.
      EXPECT_EQ(reader.Value(slot).value_or(""), *columns[slot])
          << "record " << book.rec_id << ", column " << layout.columns()[slot];
    }
  }
}

TEST(GenerateCollection, LooksLikeARealCollection) {
  constexpr int kRecords = 20000;
  // The fixed seed gives the same counts on every run.
  CollectionGenerator books(11);
  int deleted = 0, marked = 0, other_status = 0;
  int quoted_titles = 0, comma_titles = 0, tilde_titles = 0, separator_titles = 0;
  int multi_line_descs = 0, long_descs = 0, notes = 0, second_authors = 0, third_authors = 0;
  int keys_out_of_order = 0;
  std::string previous_key;
  for (int i = 1; i <= kRecords; ++i) {
    const Book b = books.Next();
    ASSERT_EQ(b.rec_id, std::to_string(i));
    if (b.status == "0x0002") {
      ++deleted;
    } else if (b.status == "0x0004" || b.status == "0x0008") {
      ++marked;
    } else if (b.status != "0x0000") {
      ++other_status;
    }

    EXPECT_GE(b.title.size(), 10u) << b.title;
    EXPECT_LE(b.title.size(), 80u) << b.title;
    EXPECT_EQ(b.key, SortKeyOf(b.title));
    quoted_titles += b.title.find('"') != std::string::npos;
    comma_titles += b.title.find(',') != std::string::npos;
    tilde_titles += b.title.find('~') != std::string::npos;
    separator_titles += b.title.find("\",\"") != std::string::npos;
    if (i > 1 && b.key < previous_key) ++keys_out_of_order;
    previous_key = b.key;

    EXPECT_LE(b.desc.size(), 1500u);
    multi_line_descs += b.desc.find("\r\n") != std::string::npos;
    long_descs += b.desc.size() > 1000;
    notes += !b.note.empty();
    // The reader turns a backslash and n in Desc and Note into CR LF, so such a text would not
    // read back.
    for (const std::string* text : b.Columns()) {
      EXPECT_EQ(text->find("\\n"), std::string::npos) << *text;
    }

    EXPECT_FALSE(b.auth0.empty());
    EXPECT_TRUE(b.auth2.empty() || !b.auth1.empty()) << "a gap among the authors";
    second_authors += !b.auth1.empty();
    third_authors += !b.auth2.empty();
    // These columns share a line field with others and are split at tildes: a price of "9~99"
    // would come back as 9 and 99.
    for (const std::string* text : {&b.auth0, &b.auth1, &b.auth2, &b.price, &b.value, &b.pub_date,
                                    &b.copyright, &b.isbn, &b.cat_num, &b.pages, &b.cond}) {
      EXPECT_EQ(text->find('~'), std::string::npos) << *text;
    }
    EXPECT_LE(b.rec_id.size(), 10u);
    EXPECT_TRUE(b.other1.size() <= 1 && b.other2.size() <= 1);
  }
  EXPECT_EQ(other_status, 0);
  // Of 20,000 books, 300 to 500 may be deleted and 800 to 1,200 marked.
  EXPECT_NEAR(deleted, kRecords * 0.02, kRecords * 0.005);
  EXPECT_NEAR(marked, kRecords * 0.05, kRecords * 0.01);
  EXPECT_GT(quoted_titles, 0);
  EXPECT_GT(comma_titles, 0);
  EXPECT_GT(tilde_titles, 0);
  EXPECT_GT(separator_titles, 0);
  EXPECT_GT(multi_line_descs, kRecords / 4);
  EXPECT_GT(long_descs, 0);
  EXPECT_GT(notes, kRecords / 4);
  EXPECT_GT(second_authors, third_authors);
  EXPECT_GT(third_authors, 0);
  // Sorting must have real work to do: keys in file order are far from sorted.
  EXPECT_GT(keys_out_of_order, kRecords / 4);
}

}  // namespace
}  // namespace tarnova::tools
