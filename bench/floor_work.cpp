/*
 * Counts a file's bytes by reading it to the end, and writes files of a given size filled with one
 * repeated letter. Both writers pass an open descriptor to WriteAndSync, which fills, syncs and
 * closes it; one then renames over the target, the other overwrites it.
 */
#include "floor_work.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tarnova::bench {
namespace {

constexpr size_t kPiece = size_t{1} << 16;

std::string_view Piece() {
  static const std::string piece(kPiece, 'x');
  return piece;
}

// Writes `bytes` bytes to `fd` and makes them durable; closes it.
bool WriteAndSync(int fd, uint64_t bytes) {
  bool ok = true;
  for (uint64_t left = bytes; ok && left > 0;) {
    // The last piece is cut to what is left: 100,000 bytes go as 65,536 and then 34,464.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, kPiece));
    const ssize_t wrote = write(fd, Piece().data(), n);
    ok = wrote > 0;
    if (ok) left -= static_cast<uint64_t>(wrote);
  }
  ok = ok && fsync(fd) == 0;
  // close stands first so that the descriptor is released even after a failed write or fsync.
  return close(fd) == 0 && ok;
}

}  // namespace

std::optional<uint64_t> ReadThrough(const std::filesystem::path& path) {
  std::vector<char> buffer(kPiece);
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  uint64_t bytes = 0;
  ssize_t got = 0;
  while ((got = read(fd, buffer.data(), buffer.size())) > 0) bytes += static_cast<uint64_t>(got);
  close(fd);
  // The loop ends on 0 at the end of the file and on -1 for an error.
  if (got < 0) return std::nullopt;
  return bytes;
}

bool WriteDurably(const std::filesystem::path& path, uint64_t bytes) {
  const std::string temporary = path.string() + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 || !WriteAndSync(fd, bytes)) return false;
  // Renaming only after the data is synced keeps `path` from naming a half-written file after a
  // crash.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) return false;
  const int folder = open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = folder >= 0 && fsync(folder) == 0;
  if (folder >= 0) close(folder);
  return synced;
}

bool WriteInPlace(const std::filesystem::path& path, uint64_t bytes) {
  // O_TRUNC drops the old content at the open, before anything new is written.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd >= 0 && WriteAndSync(fd, bytes);
}

}  // namespace tarnova::bench
