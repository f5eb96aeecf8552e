/*
 * Checks how lines of the sync's log are turned into counts and into sentences for the user. The
 * first test calls ReadDecisionLine directly, carrying one DecisionCounts from line to line
 * because a later sentence can depend on an earlier count. The second puts a DecisionWatch in
 * front of a fake file system and writes the log through it, so that the bytes stored, the
 * sentences reported and the counts kept can be compared.
 */
#include "host/decision_watch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fake_system.h"

namespace tarnova {
namespace {

using ::testing::ElementsAre;
using testing::FakeSystem;

TEST(DecisionWatchTest, EachLineOfTheDecisionIsReadAsItsCheck) {
  const struct {
    std::vector<const char*> lines;
    // The counts expected after the last line; nullopt means that no line gave one. A line can set
    // a count without saying anything, as the total of 4 does.
    std::optional<int32_t> device, collection;
    const char* last_check;  // what the last line says; nullptr for nothing
  } kCases[] = {
      {{"Total PC rec count = 4"}, std::nullopt, 4, nullptr},
      {{"Device record count = 0"},
       0,
       std::nullopt,
       "the handheld holds no books, so the sync sends the collection"},
      {{"Device record count = 12", "PC record count (TarnovaMain) = 10"},
       12,
       10,
       "the collection holds 10 books, those marked deleted included: no more than the handheld"},
      {{"Device record count = 1", "PC record count (TarnovaMain) = 3"},
       1,
       3,
       "the collection holds 3 books, those marked deleted included: more than the handheld"},
      {{"PC record count > Device record count - need to sync"},
       std::nullopt,
       std::nullopt,
       "the handheld holds fewer books than the collection, so the sync sends the collection"},
      {{"PC modified count (TarnovaMain) = 0"},
       std::nullopt,
       std::nullopt,
       "no book in the collection is marked changed or deleted"},
      {{"PC modified count (TarnovaMain) = 1"},
       std::nullopt,
       std::nullopt,
       "1 book in the collection is marked changed or deleted"},
      {{"PC modified count > 0 - need to sync"},
       std::nullopt,
       std::nullopt,
       "books are marked, so the sync sends the collection"},
      {{"Rebuild requested - need to sync"},
       std::nullopt,
       std::nullopt,
       "--rebuild asks for it, so the sync sends the collection"},
      // Lines that only look like counts are not taken for them.
      {{"Device record count = 12x", "PC record count (TarnovaMain) 10", "Found DB: x"},
       std::nullopt,
       std::nullopt,
       nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.lines.back());
    // Fresh for each case, so that a count from one case cannot decide the comparison in the next.
    DecisionCounts counts;
    std::optional<std::string> check;
    // Each line overwrites the result, so the last one's sentence is what remains, while the
    // counts add up across lines. With 12 on the handheld, a collection of 10 reads as "no more
    // than"; with 1 against 3 it reads as "more than".
    for (const char* line : c.lines) check = ReadDecisionLine(line, counts);
    EXPECT_EQ(counts.device, c.device);
    EXPECT_EQ(counts.collection, c.collection);
    // A null pointer must become nullopt first, since a std::string cannot be built from one.
    EXPECT_EQ(check, c.last_check ? std::optional<std::string>(c.last_check) : std::nullopt);
  }
}

TEST(DecisionWatchTest, TheLogIsWrittenAsGivenAndReadLineByLine) {
  FakeSystem files;
  files.SetPathSeparator('/');
  files.AddFolder("/data");
  std::vector<std::string> said;
  // The path given here decides which file is read as the log; the callback collects the sentences
  // in the order they are reported.
  DecisionWatch watch(&files, "/data/synclog.txt",
                      [&said](const std::string& check) { said.push_back(check); });
  // Two lines carry counts; the blank line and the transfer line must pass into the file without
  // adding a sentence.
  const std::string written =
      "Device record count = 2\r\nPC record count (TarnovaMain) = 2\r\n\r\nStarting data "
      "transfer...\r\n";
  {
    std::unique_ptr<WritableFile> log = watch.OpenForRewriting("/data/synclog.txt");
    // A line may come in pieces; it is read once whole.
    log->Append(written.substr(0, 10));
    // The first ten characters, "Device rec", hold no line end yet, so nothing may be reported.
    EXPECT_THAT(said, ::testing::IsEmpty());
    log->Append(written.substr(10));
    log->Close();
    // Another file's lines are not the log's.
    std::unique_ptr<WritableFile> other = watch.OpenForRewriting("/data/other.txt");
    // Well formed as a count line, so if it were read, the device count would become 7 and a third
    // sentence would appear.
    other->Append("Device record count = 7\r\n");
    other->Close();
  }
  // Byte for byte, CRLF ends and blank line included, although the text arrived in two pieces.
  EXPECT_EQ(files.FileContent("/data/synclog.txt"), written);
  EXPECT_THAT(said, ElementsAre("the handheld holds 2 books",
                                "the collection holds 2 books, those marked deleted included: no "
                                "more than the handheld"));
  EXPECT_EQ(watch.counts().device, 2);
  EXPECT_EQ(watch.counts().collection, 2);
}

}  // namespace
}  // namespace tarnova
