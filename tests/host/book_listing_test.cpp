/*
 * Lists a product database in its three formats and compares the output with exact text or parsed
 * values. The databases are built in memory with at most one record, so each test sets just the
 * fields it is about. CSV keeps the device's bytes, JSON turns them into UTF-8 and marks missing
 * fields, and the table shows a few columns cut and padded to fit.
 */
#include "host/book_listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace tarnova {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::string_literals;

// A product database of one record with `fields`, handle 7.
IpdDatabase OneBook(const std::vector<std::pair<uint8_t, std::string>>& fields) {
  IpdRecord record{0, 7, 1, {}};
  // The fields go in as listed, which lets a test give one type twice or use a type that has no
  // column.
  for (const auto& [type, data] : fields) record.AddField(type, data);
  return IpdDatabase{"Tarnova", {record}};
}

TEST(BookListingTest, ColumnsAreTheRecordSetNamesInFieldOrder) {
  const std::vector<std::string> names = BookColumnNames();
  // Handle is followed by one column for each field type from 1 to 31, so a column's index is its
  // field type: Title is 2, Loc is 8 and Cond is 31.
  ASSERT_EQ(names.size(), 32u);
  EXPECT_THAT(
      std::vector<std::string>(names.begin(), names.begin() + 9),
      ElementsAre("Handle", "Key", "Title", "Desc", "Auth0", "Auth1", "Auth2", "Cat", "Loc"));
  EXPECT_EQ(names[31], "Cond");
}

TEST(BookListingTest, CsvFollowsRfc4180) {
  struct Case {
    std::string data;
    std::string field;
  };
  // The s suffix keeps the zero byte inside the string; without it the literal would end there.
  // One final zero is dropped from the output, and data without one is taken whole.
  const Case cases[] = {
      {"plain\0"s, "plain"},
      {"with, comma\0"s, "\"with, comma\""},
      {"a \"quoted\" word\0"s, "\"a \"\"quoted\"\" word\""},
      {"two\r\nlines\0"s, "\"two\r\nlines\""},
      {"lf\nonly\0"s, "\"lf\nonly\""},
      {"  spaces kept \0"s, "  spaces kept "},
      {"caf\xE9\0"s, "caf\xE9"},  // the device's bytes as they are
      {"no final zero"s, "no final zero"},
      {"\0"s, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    const std::string csv = ListBooks(OneBook({{0, "\0"s}, {2, c.data}}), BookFormat::kCsv);
    const size_t header_end = csv.find("\r\n");
    EXPECT_EQ(csv.substr(0, header_end).substr(0, 16), "Handle,Key,Title");
    // The row is handle 7, an empty Key and the Title, then 29 commas for the 29 empty columns
    // that remain of the 32.
    EXPECT_EQ(csv.substr(header_end + 2), "7,," + c.field + std::string(29, ',') + "\r\n");
  }
}

TEST(BookListingTest, JsonHoldsEveryColumnAndNullForAMissingOne) {
  // Field 0 and field 32 have no column and must not appear. Of the two titles the first one
  // counts.
  const std::string text = ListBooks(OneBook({{0, "\0"s},
                                              {1, "K1\0"s},
                                              {2, "First\0"s},
                                              {2, "Second\0"s},
                                              {8, "caf\xE9\0"s},
                                              {31, "Fine\0"s},
                                              {32, "not a column\0"s}}),
                                     BookFormat::kJson);
  const nlohmann::json books = nlohmann::json::parse(text);
  ASSERT_TRUE(books.is_array());
  ASSERT_EQ(books.size(), 1u);
  const nlohmann::json& book = books[0];
  EXPECT_EQ(book.size(), 32u);
  EXPECT_EQ(book["Handle"], 7);
  EXPECT_EQ(book["Key"], "K1");
  EXPECT_EQ(book["Title"], "First");
  EXPECT_EQ(book["Loc"], "caf\xC3\xA9");
  EXPECT_EQ(book["Cond"], "Fine");
  // A field the record lacks is null here, where CSV can only leave it empty.
  EXPECT_TRUE(book["Desc"].is_null());
  EXPECT_EQ(nlohmann::json::parse(ListBooks(IpdDatabase{"Tarnova", {}}, BookFormat::kJson)),
            nlohmann::json::array());
}

TEST(BookListingTest, TableShowsKeyTitleAuthorsAndCategoryInColumns) {
  const std::string table = ListBooks(OneBook({{1, "K\0"s},
                                               {2, std::string(39, 'x') + "\xC3\xA9tail\0"s},
                                               {4, "Ann\0"s},
                                               {5, "\0"s},
                                               {6, "Cid\0"s},
                                               {7, "Poetry\r\nand more\0"s}}),
                                      BookFormat::kTable);
  // The title is cut at 40 characters, not bytes: 39 x's and the two-byte é fill the column, so
  // "tail" is lost and the two spaces between columns follow. The empty second author is left out
  // of the joined names, and each line-break character in the category becomes a space, which
  // keeps the book on one row.
  EXPECT_EQ(table, "Handle  Key" + std::string(33, ' ') + "Title" + std::string(37, ' ') +
                       "Authors" + std::string(25, ' ') + "Category\n" + "7       K" +
                       std::string(35, ' ') + std::string(39, 'x') + "\xC3\xA9  Ann; Cid" +
                       std::string(24, ' ') + "Poetry  and more\n");
}

}  // namespace
}  // namespace tarnova
