#include "pcdb/cdb_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/record_lines.h"

namespace tarnova {
namespace {

using testing::SplitLines;

// ---- Lines.

// A read(buffer, n) that gives `pieces` one after the other, none in one read with another.
std::function<size_t(char*, size_t)> ReaderOfPieces(std::vector<std::string_view> pieces) {
  return [pieces = std::move(pieces), piece = size_t{0}, offset = size_t{0}](char* buffer,
                                                                             size_t n) mutable {
    while (piece < pieces.size() && offset == pieces[piece].size()) {
      ++piece;
      offset = 0;
    }
    if (piece == pieces.size()) return size_t{0};
    const size_t count = pieces[piece].copy(buffer, n, offset);
    offset += count;
    return count;
  };
}

std::vector<std::string> SplitWith(const std::vector<std::string_view>& pieces) {
  std::vector<std::string> lines;
  ForEachLine(ReaderOfPieces(pieces), [&lines](std::string_view line) {
    lines.emplace_back(line);
    return true;
  });
  return lines;
}

struct SplitCase {
  std::string text;
  std::vector<std::string> lines;
};

const std::vector<SplitCase>& Splits() {
  static const std::string long_line(70'000, 'L');
  static const std::vector<SplitCase> cases = {
      {"", {}},
      {"abc", {"abc"}},
      {"abc\r\n", {"abc"}},
      {"abc\r", {"abc"}},
      {"a\r\nb\rc\r\n", {"a", "b", "c"}},
      {"a\nb\r\nc", {"a\nb", "c"}},
      {"\r\n\r\r\n", {"", "", ""}},
      {"a\r\r\nb", {"a", "", "b"}},
      {"\n", {"\n"}},
      {"x\r\n\n", {"x", "\n"}},
      {"ab\r\ncd\r\nef\r\ngh\r\nij\rkl\n\r\n\r\rmn",
       {"ab", "cd", "ef", "gh", "ij", "kl\n", "", "", "mn"}},
      {"a\r\n" + long_line + "\r\n\r\nb\rc" + long_line,
       {"a", long_line, "", "b", "c" + long_line}},
      {long_line + "\n" + long_line, {long_line + "\n" + long_line}},
  };
  return cases;
}

TEST(ForEachLineTest, CrOrCrLfEndsALineAndALoneLfIsText) {
  for (const SplitCase& c : Splits()) {
    SCOPED_TRACE(::testing::PrintToString(c.text.substr(0, 40)));
    EXPECT_EQ(SplitLines(c.text), c.lines);
    EXPECT_EQ(SplitWith({c.text}), c.lines);
    if (c.text.size() > 100) continue;
    // Every cut into two pieces, a CR and its LF in different pieces included.
    for (size_t cut = 0; cut <= c.text.size(); ++cut) {
      const std::string_view text = c.text;
      EXPECT_EQ(SplitWith({text.substr(0, cut), text.substr(cut)}), c.lines) << "cut " << cut;
    }
    std::vector<std::string_view> bytes;
    for (size_t i = 0; i < c.text.size(); ++i)
      bytes.push_back(std::string_view(c.text).substr(i, 1));
    EXPECT_EQ(SplitWith(bytes), c.lines);
  }
}

// A read(buffer, n) of `text` that gives at most `most` bytes at a time.
std::function<size_t(char*, size_t)> ReaderOf(const std::string& text, size_t most) {
  return [&text, most, offset = size_t{0}](char* buffer, size_t n) mutable {
    const size_t count = std::min({n, most, text.size() - offset});
    text.copy(buffer, count, offset);
    offset += count;
    return count;
  };
}

// The lines ForEachLine() gives for `text` read in pieces of at most `most` bytes, until
// `more(line)` is false.
std::vector<std::string> LinesOf(const std::string& text, size_t most,
                                 const std::function<bool(std::string_view)>& more) {
  auto read = ReaderOf(text, most);
  std::vector<std::string> seen;
  ForEachLine(read, [&](std::string_view line) {
    seen.emplace_back(line);
    return more(line);
  });
  return seen;
}

TEST(ForEachLineTest, StopsWhenAsked) {
  const auto before_a_record = [](std::string_view line) { return line.front() == '#'; };
  EXPECT_EQ(LinesOf("#A\r\n#B\r\nrecord\r\n#C\r\n", 3, before_a_record),
            (std::vector<std::string>{"#A", "#B", "record"}));
}

// Lines longer than the pieces they are read in, and pieces that end anywhere: the lines come
// out whole, each once.
TEST(ForEachLineTest, ReadsLinesLongerThanItsPieces) {
  const std::string long_line(200'000, 'L');
  const std::string text = "a\r\n" + long_line + "\r\n\r\nb\rc" + long_line + "\r\n";
  const std::vector<std::string> expected = {"a", long_line, "", "b", "c" + long_line};
  for (const size_t most : {size_t{1}, size_t{7}, size_t{65'536}, size_t{1} << 20}) {
    EXPECT_EQ(LinesOf(text, most, [](std::string_view) { return true; }), expected)
        << "pieces of at most " << most;
  }
}

// The lines of `text` cut into batches of about `piece` bytes, read in pieces of at most
// `most`; checks that each batch holds whole lines, no more than a piece past the end of the
// line that it starts with, and leaves room for the padding.
std::vector<std::string> BatchedLinesOf(const std::string& text, size_t piece, size_t most) {
  size_t longest = 0;
  for (const std::string& line : SplitLines(text)) longest = std::max(longest, line.size());
  auto read = ReaderOf(text, most);
  LineBatcher batcher(piece);
  LineBuffer batch;
  std::vector<std::string> lines;
  size_t at = 0;
  while (const size_t size = batcher.Fill(read, &batch)) {
    EXPECT_GE(batch.size(), size + kLinePadding);
    EXPECT_LE(size, longest + 2 + piece);
    EXPECT_EQ(std::string_view(batch.data(), size), std::string_view(text).substr(at, size));
    at += size;
    // A batch that the text goes on after ends with a line's terminator, a CR LF not cut apart.
    if (at < text.size()) {
      EXPECT_TRUE(text[at - 1] == '\r' ? text[at] != '\n' : text.substr(at - 2, 2) == "\r\n")
          << "batch ending at " << at;
    }
    ForEachLineOf(std::string_view(batch.data(), size),
                  [&](std::string_view line) { lines.emplace_back(line); });
  }
  EXPECT_EQ(at, text.size());
  return lines;
}

TEST(LineBatcherTest, BatchesHoldTheirLinesWhole) {
  for (const SplitCase& c : Splits()) {
    SCOPED_TRACE(::testing::PrintToString(c.text.substr(0, 40)));
    for (const size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{65'536}}) {
      for (const size_t most : {size_t{1}, size_t{4}, size_t{1} << 20}) {
        EXPECT_EQ(BatchedLinesOf(c.text, piece, most), c.lines)
            << "piece " << piece << ", reads of at most " << most;
      }
    }
  }
}

TEST(CdbLinesTest, OnlyLinesOfFourCharactersNotBeginningWithHashAreRecords) {
  EXPECT_TRUE(IsRecordLine("1,0x"));
  EXPECT_TRUE(IsRecordLine("abcd"));
  EXPECT_FALSE(IsRecordLine("1,0"));
  EXPECT_FALSE(IsRecordLine(""));
  EXPECT_FALSE(IsRecordLine("#RECCNT: 1"));
}

}  // namespace
}  // namespace tarnova
