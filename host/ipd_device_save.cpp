/*
 * Saves the device by one of three routes: finishing a stream already begun, copying old records
 * into a replacement file, or serializing the whole model from memory. Save first waits for
 * earlier work and rethrows a stored failure, even when nothing has changed since.
 */
#include "host/ipd_device.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "host/ipd_device_internal.h"
#include "platform/error.h"
#include "platform/replace_whole.h"

namespace tarnova {

// The stamp describes the source file only, so a save to another path has none to pass on.
std::optional<FileStamp> IpdDevice::Expected(const std::string& path) const {
  if (path != source_path_) return std::nullopt;
  return source_stamp_;
}

bool IpdDevice::Save(System& system, const std::string& path) {
  WaitForDurable();
  if (broken_) throw *broken_;
  if (!changed_ || written_out_) return false;
  try {
    if (stream_ && stream_->file) {
      WritableFile& out = stream_->file->file();
      if (stream_->copy) {
        WriteCopying(out, *stream_->copy, std::nullopt);
      } else {
        // Pieces before the gap are dropped, so they and the streamed database's records must
        // already be in `out`.
        SerializeIpdAround(
            file_, stream_->db, [](std::string_view) {},
            [&out](std::string_view piece) { out.Append(piece); });
      }
      stream_->copy.reset();
      // Moved out before the commit, so that if it throws, no file stays in stream_ for a later
      // Save to append the tail to again.
      const std::unique_ptr<Replacement> file = std::move(stream_->file);
      file->Commit(Expected(path));
      stream_->saved = true;
      written_out_ = true;
      return true;
    }
    if (!old_records_read_ && CanCopy()) {
      // The old records copied into a new file beside the old one. Where none can be made,
      // they are read into memory and the file is written as a held device is (in place).
      std::optional<Replacement> replacement;
      try {
        replacement.emplace(system, path);
        Copy copy;
        WriteCopying(replacement->file(), copy, std::nullopt);
        replacement->Complete();
      } catch (const Error& failure) {
        if (failure.number() != kPermissionDenied && failure.number() != kDiskFull) throw;
        replacement.reset();
      }
      if (replacement) {
        replacement->Commit(Expected(path));
        written_out_ = true;
        return true;
      }
    }
    // Serializing uses the fields in memory, and the target may be the very file they come from,
    // so they are loaded before writing starts.
    ReadOldRecords();
    ReplaceWhole(
        system, path,
        [this](WritableFile& out) {
          SerializeIpd(file_, [&out](std::string_view piece) { out.Append(piece); });
        },
        Expected(path));
  } catch (const std::length_error& error) {
    throw Error(kHostFailure, path + " cannot hold the device: " + error.what(), "tarnova-host");
  }
  return true;
}

}  // namespace tarnova
