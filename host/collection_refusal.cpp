/*
 * Turns what a CollectionChecker found into the sentence that refuses a sync, or into nullopt. The
 * overload taking a System feeds the file to the checker piece by piece and passes the finished
 * check to the other overload, which tests for binary content first, then for lines run together,
 * then for the remaining verdicts. Line-end refusals also say how to convert the file, mostly as a
 * shell command whose file name goes through ShellWord.
 */
#include "host/collection_refusal.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "pcdb/cdb_lines.h"

namespace tarnova {

namespace {

std::string RangeText(const LineRange& range, const char* to) {
  if (range.first == range.last) return std::to_string(range.first);
  return std::to_string(range.first) + to + std::to_string(range.last);
}

// "line 5", "lines 2-31, 33", the first few ranges with how many lines more.
std::string LinesText(const CollectionCheck& check) {
  constexpr size_t kShown = 8;
  std::string text = check.lf_end_lines == 1 ? "line " : "lines ";
  const size_t shown = std::min(check.lf_ends.size(), kShown);
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) text += ", ";
    text += RangeText(check.lf_ends[i], "-");
  }
  // The rest is counted in lines, not ranges: with 40 such lines, of which the shown ranges cover
  // 33, the text ends in " and 7 more".
  const int64_t named = CollectionCheck::LinesIn(
      {check.lf_ends.begin(), check.lf_ends.begin() + static_cast<ptrdiff_t>(shown)});
  if (named < check.lf_end_lines) {
    text += " and " + std::to_string(check.lf_end_lines - named) + " more";
  }
  return text;
}

// Which lines end with LF alone, what a sync would make of them, and how to convert them.
std::string LineEndsMessage(const CollectionCheck& check, const std::string& path) {
  const std::string file = ShellWord(path);
  std::string message = "the collection " + path + " has " + LinesText(check) +
                        " ending with a line feed (LF) alone, where a collection ends each line "
                        "with CR LF: a sync would read line " +
                        std::to_string(check.first_run_together) + " and line " +
                        std::to_string(check.first_run_together + 1) + " as one";
  if (check.run_together > 1) message += ", and so on";
  message += ". Convert the line ends to CR LF and sync again: ";
  // A value's own line break is an LF too, and must stay one: then only the lines named.
  if (check.value_line_feeds == 0) {
    // `\r*$` also matches a line end that has its CR already, so a mixed file ends up with one CR
    // per line, not two.
    return message + "unix2dos " + file + ", or sed -i 's/\\r*$/\\r/' " + file;
  }
  // A script built from a partial list would leave some lines unconverted, so the advice is given
  // in words.
  if (!check.lf_ends_complete()) {
    return message +
           "only the line ends outside quoted values (a line break inside a value stays "
           "LF alone)";
  }
  // Ranges 2-31 and 33 give `2,31s/\r*$/\r/;33s/\r*$/\r/`.
  std::string script;
  for (const LineRange& range : check.lf_ends) {
    if (!script.empty()) script += ';';
    script += RangeText(range, ",") + "s/\\r*$/\\r/";
  }
  return message + "sed -i '" + script + "' " + file +
         " (only those lines: a line break inside a value stays LF alone)";
}

}  // namespace

std::string ShellWord(const std::string& text) {
  // Empty text counts as not plain and comes out as '', since a bare empty word would vanish from
  // the command.
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_-./+,:@%=") == std::string::npos;
  if (plain) return text;
  std::string word = "'";
  for (char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

std::optional<std::string> CollectionRefusal(const CollectionCheck& check,
                                             const std::string& path) {
  using Verdict = CollectionCheck::Verdict;
  const std::string put_back =
      "; if it was replaced by mistake, put the collection back (its backups are kept beside "
      "it as " +
      path + ".*.bak)";
  if (check.verdict == Verdict::kBinary) {
    return "the collection " + path + " is not a collection: it is not a text file (line " +
           std::to_string(check.first_nul_line) + " holds a NUL byte)" + put_back;
  }
  // Lines run together hide what the file holds: they are the fault to mend first.
  if (check.run_together > 0) return LineEndsMessage(check, path);
  switch (check.verdict) {
    case Verdict::kEmpty:
      return "the collection " + path + " is not a collection: " +
             (check.lines == 0 ? std::string("it is empty")
                               : "it holds no header line (\"#...\") and no record line") +
             put_back;
    case Verdict::kNoRecordLayout:
      return "the collection " + path + " is not a collection: none of its lines is a record " +
             "line (an identifier, a status and quoted fields, as in 17,0x0000,\"...\"), from " +
             "line " + std::to_string(check.first_stray_line) + " on" + put_back;
    // kBinary has returned above, so only kCollection gets here and yields nullopt.
    case Verdict::kBinary:
    case Verdict::kCollection:
      break;
  }
  return std::nullopt;
}

std::optional<std::string> CollectionRefusal(System& system, const std::string& path) {
  constexpr size_t kPiece = size_t{1} << 18;
  const std::unique_ptr<SequentialFile> file = system.OpenForReading(path);
  // No more room than the file fills, and none of it zeroed: each byte is read into first.
  const std::optional<uint64_t> size = file->SizeHint();
  // The hint only sizes the buffer, between kLeastPiece and 256 KiB; the loop below reads until
  // nothing more comes, whatever the hint said.
  const size_t piece =
      size ? static_cast<size_t>(std::clamp<uint64_t>(*size, kLeastPiece, kPiece)) : kPiece;
  const auto buffer = std::make_unique_for_overwrite<char[]>(piece);
  CollectionChecker checker;
  // A read may fill only part of the buffer, so just the `got` bytes are fed; the rest may be
  // uninitialised.
  while (const size_t got = file->Read(buffer.get(), piece)) {
    checker.Feed(std::string_view(buffer.get(), got));
  }
  return CollectionRefusal(checker.Finish(), path);
}

}  // namespace tarnova
