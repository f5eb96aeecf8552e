// The file work that no sync can do without, in plain POSIX calls, so that no change to the
// product's own file layer can move it: the benchmark runs it in its own process and as a
// program of its own (floor_program.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tarnova::bench {

// Reads the file through; its size, or nullopt when it cannot be read.
std::optional<uint64_t> ReadThrough(const std::filesystem::path& path);

// Writes `bytes` bytes to a new file beside `path`, makes it durable, puts it in place of `path`
// and makes the rename durable with an fsync of the folder.
bool WriteDurably(const std::filesystem::path& path, uint64_t bytes);

// Writes `bytes` bytes to `path` in place and makes them durable, as a sync leaves its log.
bool WriteInPlace(const std::filesystem::path& path, uint64_t bytes);

}  // namespace tarnova::bench
