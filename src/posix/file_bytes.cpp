/*
 * Reads a regular file to its end into memory and hands any system failure back as an errno value
 * instead of throwing.
 */
#include "posix/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tarnova {

int ReadFileBytes(const std::string& path, std::string* bytes) {
  // Without waiting for a FIFO's writer; only a regular file has an end to read to.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno;
  bytes->clear();
  struct stat info {};
  int error = fstat(fd, &info) != 0    ? errno
              : S_ISDIR(info.st_mode)  ? EISDIR
              : !S_ISREG(info.st_mode) ? EINVAL
                                       : 0;
  // Just a hint: the loop below stops at end of file, so a file that grows or reports size zero is
  // still read through.
  if (error == 0 && info.st_size > 0) bytes->reserve(static_cast<size_t>(info.st_size));
  char buffer[1 << 16];
  while (error == 0) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      bytes->append(buffer, static_cast<size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      error = errno;
    }
  }
  close(fd);
  return error;
}

}  // namespace tarnova
