// A hand-written scanner: the grammar is three tokens deep and its errors need no position.
#include "records/record_criteria.h"

#include <utility>

#include "platform/error.h"

namespace tarnova {
namespace {

[[noreturn]] void Fail() { throw Error(kInvalidProcedureCall); }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads the words, operators and quoted texts of a filter or sort text.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool AtEnd() {
    SkipSpace();
    return pos_ == text_.size();
  }
  // A run of characters that are no blank, operator, quote or comma; empty when none.
  std::string_view Word() {
    SkipSpace();
    const size_t start = pos_;
    while (pos_ < text_.size() && !IsSpace(text_[pos_]) &&
           std::string_view("=<>',").find(text_[pos_]) == std::string_view::npos) {
      ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }
  bool Take(std::string_view token) {
    SkipSpace();
    if (text_.substr(pos_, token.size()) != token) return false;
    pos_ += token.size();
    return true;
  }
  // 'text' with '' standing for one quote.
  std::string Quoted() {
    if (!Take("'")) Fail();
    std::string out;
    for (;;) {
      const size_t quote = text_.find('\'', pos_);
      if (quote == std::string_view::npos) Fail();
      out.append(text_.substr(pos_, quote - pos_));
      pos_ = quote + 1;
      if (pos_ == text_.size() || text_[pos_] != '\'') return out;
      out.push_back('\'');
      ++pos_;
    }
  }

 private:
  void SkipSpace() {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

}  // namespace

Criterion ParseFilter(std::string_view text, const ColumnLookup& column_of) {
  Criterion out;
  if (text.empty()) return out;
  Scanner scan(text);
  out.emplace_back();
  for (;;) {
    Term term;
    term.column = column_of(scan.Word());
    if (scan.Take("<>")) {
      term.equal = false;
    } else if (scan.Take("=")) {
      term.equal = true;
    } else {
      Fail();
    }
    term.text = scan.Quoted();
    out.back().push_back(std::move(term));
    if (scan.AtEnd()) return out;
    const std::string_view keyword = scan.Word();
    if (EqualFolded(keyword, "OR")) {
      out.emplace_back();
    } else if (!EqualFolded(keyword, "AND")) {
      Fail();
    }
  }
}

std::vector<SortKey> ParseSort(std::string_view text, const ColumnLookup& column_of) {
  std::vector<SortKey> out;
  if (text.empty()) return out;
  Scanner scan(text);
  do {
    SortKey key{column_of(scan.Word()), false};
    const std::string_view order = scan.Word();
    if (EqualFolded(order, "DESC")) {
      key.descending = true;
    } else if (!order.empty() && !EqualFolded(order, "ASC")) {
      Fail();
    }
    out.push_back(key);
  } while (scan.Take(","));
  if (!scan.AtEnd()) Fail();
  return out;
}

}  // namespace tarnova
