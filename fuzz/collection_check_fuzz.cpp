// The collection check on any file content. For every input it checks that the findings do not
// depend on how the file is cut into pieces, and that the lines it counts are those the loader's
// own line splitting gives: the loader's record lines, and the header block at the top.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pcdb/cdb_lines.h"
#include "pcdb/collection_check.h"

namespace tarnova {
namespace {

[[noreturn]] void Finding(const std::string& what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::abort();
}

CollectionCheck InPieces(std::string_view bytes, size_t piece) {
  CollectionChecker checker;
  for (size_t at = 0; at < bytes.size(); at += piece) checker.Feed(bytes.substr(at, piece));
  return checker.Finish();
}

}  // namespace
}  // namespace tarnova

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarnova;
  if (size == 0) return 0;
  // The first byte chooses the piece size; the rest is the file.
  const size_t piece = size_t{data[0]} % 17 + 1;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const CollectionCheck whole = CheckCollection(bytes);
  if (!(InPieces(bytes, piece) == whole)) Finding("pieces of " + std::to_string(piece));
  if (whole.first_nul_line != 0) return 0;  // the rest of the file is not looked at

  std::string_view text = bytes;
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (whole.byte_order_mark != (text.size() != bytes.size())) Finding("byte-order mark");
  int64_t header = 0, records = 0;
  bool in_header = true;
  ForEachLineOf(text, [&](std::string_view line) {
    in_header = in_header && !line.empty() && line.front() == '#';
    if (in_header) ++header;
    if (IsRecordLine(line)) ++records;
  });
  if (whole.header_lines != header) Finding("header lines");
  if (whole.record_lines != records) Finding("record lines");
  if (whole.layout_lines > whole.record_lines) Finding("more record heads than record lines");
  return 0;
}
