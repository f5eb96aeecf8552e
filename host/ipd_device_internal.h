// What the files of IpdDevice share and no caller sees: the record being built, the stream of
// StreamTo, the copy of the old records. ipd_device.cpp holds the stream writer and its durable
// thread, ipd_device_objects.cpp the Desktop API objects, ipd_device_model.cpp the databases and
// their handles, ipd_device_old_records.cpp the records copied through from the old file, and
// ipd_device_save.cpp the choice of how the device is written.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/ipd_device.h"
#include "platform/error.h"
#include "platform/replace_whole.h"
#include "platform/system.h"

namespace tarnova {

namespace ipd_device_detail {

// A status the host reports for a call it cannot carry out.
[[noreturn]] inline void Fail(int32_t status, const char* object, const std::string& description) {
  throw Error(status, description, object);
}

}  // namespace ipd_device_detail

// A record being built, already in the form the file holds it: the record's header, filled in
// when it is stored, then each field's header and data in the order the fields were made. So
// building a record costs a few allocations, not several per field, and storing it is one
// copy; the buffers are borrowed from the device and handed back once the record is stored,
// keeping their capacity.
struct IpdDevice::RecordState {
  using Field = PendingField;
  std::vector<Field> fields;
  // The record's bytes are the first `size` of `buffer`, and the rest is room: adding a field's
  // bytes is then a copy, with no call to make room each time.
  std::string buffer;
  size_t size = 0;
  bool stored = false;

  std::string_view bytes() const { return {buffer.data(), size}; }
  // Adds `n` bytes at the end, not yet set; returns where they are.
  char* Grow(size_t n) {
    if (buffer.size() - size < n) buffer.resize(std::max(2 * buffer.size(), size + n));
    char* const at = buffer.data() + size;
    size += n;
    return at;
  }
  size_t DataSize(const Field& field) const {
    return static_cast<uint8_t>(buffer[field.at]) | static_cast<uint8_t>(buffer[field.at + 1]) << 8;
  }

  // A new field at the end, with no number and no data; returns its index.
  size_t AddField();
  // Field `index`'s number; throws a failing host call for one that is not a byte.
  void SetNumber(size_t index, int16_t number);
  // Field `index`'s data, moving the fields after it along; throws a failing host call for more
  // than a field holds.
  void SetData(size_t index, std::string_view bytes);
  // The data of the last field, which has none yet: `text` and one zero byte.
  void SetLastText(std::string_view text);
};

// The stream of StreamTo: the new file, and how many records of database `db` it holds.
struct IpdDevice::Stream {
  size_t db = 0;
  std::unique_ptr<Replacement> file;
  size_t records = 0;
  // Whether the file can be used: no stream is begun again once one could not be.
  bool usable = true;
  // Whether Save has moved it into place: the records are no longer anywhere in memory.
  bool saved = false;
  // The copy of the old records around the streamed ones, for a device read from a file.
  std::unique_ptr<Copy> copy;
};

struct IpdDevice::Copy {
  std::unique_ptr<SequentialFile> source;
  uint64_t at = 0;           // bytes of the old file read so far
  size_t next = 0;           // the next of old_records_
  bool head = false;         // whether the head was written
  std::vector<bool> placed;  // the databases whose run was written
  std::string buffer;
};

}  // namespace tarnova
