/*
 * Supplies the contents of records that the model knows only by their place in the source file.
 * ReadOldRecords loads them into the model, while WriteCopying streams them from the old file to
 * the new one, mixed with runs of changed databases taken from memory. Both check the bytes they
 * use against the recorded hash and throw OldFileChanged on a mismatch. Streaming needs
 * old_records_ in file order, because CopyOldRecord only reads forward.
 */
#include "host/ipd_device.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "host/command_output.h"
#include "host/ipd_device_internal.h"
#include "platform/error.h"

namespace tarnova {

IpdRecord& IpdDevice::ModelRecord(const OldRecord& old) {
  return old.db == kIpdNoDatabase ? file_.no_database_records[old.index]
                                  : file_.databases[old.db].records[old.index];
}

Error IpdDevice::OldFileChanged(const std::string& what) const {
  return Error(kHostFailure,
               source_path_ + " changed while the sync ran (" + what +
                   "), so its other databases cannot be kept; sync again",
               "tarnova-host");
}

Error IpdDevice::NotReadAgain(const Error& failure) const {
  return Error(failure.number(),
               source_path_ + " could not be read again: " + ReasonWithout(failure, source_path_),
               failure.source());
}

void IpdDevice::CheckOldRecord(const OldRecord& old, std::string_view bytes) const {
  if (IpdBytesHash(bytes) != old.place.hash) {
    throw OldFileChanged("the record at byte " + std::to_string(old.place.at) + " differs");
  }
}

void IpdDevice::ReadOldRecords() {
  // The flag is set only after the whole loop has passed, so a throw part way leaves it false and
  // a later call starts again.
  if (old_records_read_) return;
  std::string bytes;
  try {
    bytes = source_system_->ReadWholeFile(source_path_);
  } catch (const Error& failure) {
    throw NotReadAgain(failure);
  }
  if (bytes.size() != source_size_) throw OldFileChanged("its size is not the same");
  for (const OldRecord& old : old_records_) {
    if (old.db != kIpdNoDatabase && cleared_[old.db]) continue;
    CheckOldRecord(old, std::string_view(bytes).substr(old.place.at, old.place.size));
    // The place covers head and fields, the model takes only the fields: a record at byte 100 of
    // 33 bytes gives 20 bytes from byte 113.
    ModelRecord(old).fields.assign(bytes, old.place.at + kIpdRecordHeadSize,
                                   old.place.size - kIpdRecordHeadSize);
  }
  old_records_read_ = true;
}

// WriteCopying takes a changed database's records from memory, so one that was changed but not
// cleared could still hold old records whose fields were never loaded.
bool IpdDevice::CanCopy() const {
  for (size_t db = 0; db < changed_databases_.size(); ++db) {
    if (changed_databases_[db] && !cleared_[db]) return false;
  }
  return true;
}

void IpdDevice::CopyOldRecord(WritableFile& out, Copy& copy, const OldRecord& old) {
  if (!copy.source) {
    try {
      copy.source = source_system_->OpenForReading(source_path_);
    } catch (const Error& failure) {
      throw NotReadAgain(failure);
    }
    const std::optional<uint64_t> size = copy.source->SizeHint();
    if (size && *size != source_size_) throw OldFileChanged("its size is not the same");
    copy.at = 0;
  }
  constexpr size_t kPiece = size_t{1} << 16;
  // Up to the record: what lies between (the head, records of emptied databases) is passed over.
  while (copy.at < old.place.at) {
    // Skipped in pieces to bound the buffer: from 0 to 200,000 it asks for at most 65,536 bytes
    // three times, then 3,392. A short read only adds rounds.
    copy.buffer.resize(static_cast<size_t>(std::min<uint64_t>(kPiece, old.place.at - copy.at)));
    const size_t got = copy.source->Read(copy.buffer.data(), copy.buffer.size());
    if (got == 0) throw OldFileChanged("it is shorter");
    copy.at += got;
  }
  copy.buffer.resize(static_cast<size_t>(old.place.size));
  for (size_t have = 0; have < copy.buffer.size();) {
    const size_t got = copy.source->Read(copy.buffer.data() + have, copy.buffer.size() - have);
    if (got == 0) throw OldFileChanged("it is shorter");
    have += got;
  }
  copy.at += old.place.size;
  // Checked before the append, so bytes that differ never reach `out`.
  CheckOldRecord(old, copy.buffer);
  out.Append(copy.buffer);
}

void IpdDevice::WriteCopying(WritableFile& out, Copy& copy, std::optional<size_t> stop_before) {
  if (!copy.head) {
    out.Append(IpdHead(file_));
    copy.head = true;
    copy.placed.assign(file_.databases.size(), false);
  }
  // Writes database `db`'s run; true when it is the one to stop before.
  const auto run = [&](size_t db) {
    // Marked even when stopping, so a later call with the same `copy` goes on after this database
    // instead of writing its run.
    copy.placed[db] = true;
    if (db == stop_before) return true;
    for (const IpdRecord& record : file_.databases[db].records) {
      out.Append(IpdRecordHead(static_cast<uint16_t>(db), record));
      out.Append(record.fields);
    }
    return false;
  };
  for (; copy.next < old_records_.size(); ++copy.next) {
    const OldRecord& old = old_records_[copy.next];
    if (old.db == kIpdNoDatabase || !changed_databases_[old.db]) {
      CopyOldRecord(out, copy, old);
    } else if (!copy.placed[old.db] && run(old.db)) {
      // The return skips the loop's own increment; without this step the next call would look at
      // the same record again.
      ++copy.next;
      return;
    }
  }
  for (size_t db = 0; db < file_.databases.size(); ++db) {
    if (changed_databases_[db] && !copy.placed[db] && run(db)) return;
  }
}

}  // namespace tarnova
