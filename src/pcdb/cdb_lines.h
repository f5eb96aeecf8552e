// The lines of a CDB file: how a text is split into lines, read in batches of whole lines, the
// byte-order mark before the first one, and which lines are record lines. No file: the text
// comes through the caller's read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnova {

// The bytes after a line that the record reader may read, and after its values that it may
// write: it copies a word of up to 16 bytes at a time, so it passes an end by up to 16.
inline constexpr size_t kLinePadding = 64;

// Room for a batch of lines. New room is not zeroed: it is read into before it is looked at, and
// zeroing room that is never used would touch it for nothing.
class LineBuffer {
 public:
  char* data() { return data_.get(); }
  size_t size() const { return size_; }
  // Makes it `size` bytes, keeping the bytes it holds; room grows geometrically, so that a line of
  // any length is copied a bounded number of times.
  void resize(size_t size);

 private:
  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The pieces a file is read in: about 64 KiB, less for a smaller file (its size, where the system
// tells it), so that no room is made that the file cannot fill. Never less than a page, so that a
// file grown since it was opened still goes in pieces worth a read.
inline constexpr size_t kFullPiece = size_t{1} << 16;
inline constexpr size_t kLeastPiece = size_t{1} << 12;
inline size_t PieceFor(std::optional<uint64_t> file_size) {
  if (!file_size) return kFullPiece;
  return static_cast<size_t>(std::clamp<uint64_t>(*file_size, kLeastPiece, kFullPiece));
}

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
  size_t Fill(Read&& read, LineBuffer* batch);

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
size_t LineBatcher::Fill(Read&& read, LineBuffer* batch) {
  size_t size = rest_.size();
  if (batch->size() < size + piece_ + kLinePadding) batch->resize(size + piece_ + kLinePadding);
  std::memcpy(batch->data(), rest_.data(), size);
  rest_.clear();
  while (!ended_) {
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

// Reads a text to its end through `read(buffer, n)` (returns the bytes read, 0 at the end), in
// batches of about `piece` bytes, and calls `on_line(line)` for each line until it returns false.
// Reads stop at the batch that holds the line it returned false for.
template <typename Read, typename OnLine>
void ForEachLine(Read&& read, OnLine&& on_line, size_t piece = kFullPiece) {
  LineBatcher batcher(piece);
  LineBuffer batch;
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

}  // namespace tarnova
