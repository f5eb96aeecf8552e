// The floor's file work as a program of its own, for the benchmark: what a sync run as a
// separate program cannot do without, its start and exit included.
//   tarnova_floor COLLECTION DEVICE DEVICE_BYTES OUTPUT [LOG LOG_BYTES]
// reads COLLECTION, writes DEVICE_BYTES bytes in place of DEVICE and as many bytes as it read in
// place of OUTPUT, each durably, and with LOG also writes LOG_BYTES bytes to LOG in place and
// makes them durable, as a sync leaves its log. Exit status 0 when all of it was done.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "floor_work.h"

namespace {

std::optional<uint64_t> Bytes(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0') return std::nullopt;
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tarnova::bench;
  const std::optional<uint64_t> device_bytes =
      argc == 5 || argc == 7 ? Bytes(argv[3]) : std::nullopt;
  const std::optional<uint64_t> log_bytes = argc == 7 ? Bytes(argv[6]) : std::optional<uint64_t>(0);
  if (!device_bytes || !log_bytes) {
    std::fprintf(stderr,
                 "usage: tarnova_floor COLLECTION DEVICE DEVICE_BYTES OUTPUT [LOG LOG_BYTES]\n");
    return 2;
  }
  const std::optional<uint64_t> read = ReadThrough(argv[1]);
  const bool done = read && WriteDurably(argv[2], *device_bytes) && WriteDurably(argv[4], *read) &&
                    (argc == 5 || WriteInPlace(argv[5], *log_bytes));
  if (!done) std::perror("tarnova_floor");
  return done ? 0 : 1;
}
