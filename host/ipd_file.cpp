/*
 * Turns IPD bytes into an IpdFile and back. Reader checks the input in one forward pass and either
 * keeps each record's fields or, for IndexIpd, only notes where the record lies. It also fills
 * record_order, which Serialize later follows to put interleaved records back where they stood.
 * Both SerializeIpd forms and SerializeIpdAround go through Serialize, which builds on IpdHead and
 * IpdRecordHead.
 */
#include "host/ipd_file.h"

#include <cstring>
#include <limits>

#include "host/command_output.h"
#include "platform/error.h"

namespace tarnova {

namespace {

// Little- and big-endian numbers at a position already checked to be in range.
uint32_t Le(std::string_view bytes, size_t at, int width) {
  uint32_t value = 0;
  // Starts at the highest byte: 34 12 (hex) with width 2 gives 0x12, then 0x1234.
  for (int i = width - 1; i >= 0; --i) {
    value = value << 8 | static_cast<uint8_t>(bytes[at + static_cast<size_t>(i)]);
  }
  return value;
}

// Bits above `width` bytes are dropped silently, so callers check the range first.
void PutLe(std::string& out, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// at_ is the next unread byte and never passes the end. A null `places` selects full parsing,
// otherwise the fields are left out of the records.
class Reader {
 public:
  Reader(std::string_view bytes, std::vector<IpdPlace>* places) : bytes_(bytes), places_(places) {}

  IpdFile Run() {
    IpdFile file;
    // A file shorter than the header that is no start of one (a text file given by mistake)
    // is not an IPD file at all, rather than a cut one.
    if (!kIpdSignature.starts_with(bytes_.substr(0, kIpdSignature.size()))) {
      throw IpdFormatError(0, "not an IPD backup file (wrong signature)");
    }
    // A file that is only a start of the signature, even an empty one, passes the test above and
    // is reported here as cut.
    Need(kIpdSignature.size() + 4, "the header runs past the end of the file");
    at_ = kIpdSignature.size();
    const auto version = static_cast<uint8_t>(bytes_[at_]);
    if (version != kIpdVersion) {
      throw IpdFormatError(at_, "unsupported version " + std::to_string(version));
    }
    // High byte first, unlike the other numbers in the format: 01 02 means 258 databases.
    const size_t count =
        static_cast<uint8_t>(bytes_[at_ + 1]) << 8 | static_cast<uint8_t>(bytes_[at_ + 2]);
    if (bytes_[at_ + 3] != '\0') throw IpdFormatError(at_ + 3, "the header's separator is not 0");
    at_ += 4;
    file.databases.resize(count);
    for (IpdDatabase& db : file.databases) db.name = NameBlock();
    while (at_ < bytes_.size()) Record(file);
    return file;
  }

 private:
  void Need(size_t n, const char* what) const {
    // Subtracting from the size cannot wrap, as at_ never exceeds it; adding a large `n` to at_
    // could.
    if (bytes_.size() - at_ < n) throw IpdFormatError(at_, what);
  }

  std::string NameBlock() {
    Need(2, "a database name block runs past the end of the file");
    const size_t length = Le(bytes_, at_, 2);
    if (length == 0) throw IpdFormatError(at_, "a database name block of length 0");
    at_ += 2;
    Need(length, "a database name runs past the end of the file");
    // Only the last byte is tested, so a zero inside the name is kept as part of it.
    if (bytes_[at_ + length - 1] != '\0') {
      throw IpdFormatError(at_ + length - 1, "a database name does not end with 0");
    }
    std::string name(bytes_.substr(at_, length - 1));
    at_ += length;
    return name;
  }

  void Record(IpdFile& file) {
    const size_t start = at_;
    Need(kIpdRecordLengthEnd, "a record header runs past the end of the file");
    const size_t db = Le(bytes_, at_, 2);
    const size_t length = Le(bytes_, at_ + 2, 4);
    if (db >= file.databases.size() && db != kIpdNoDatabase) {
      throw IpdFormatError(start, "database index " + std::to_string(db) +
                                      " has no name block (the file names " +
                                      std::to_string(file.databases.size()) + ")");
    }
    constexpr size_t kLeast = kIpdRecordHeadSize - kIpdRecordLengthEnd;
    if (length < kLeast) {
      throw IpdFormatError(start + 2, "a record length of " + std::to_string(length) +
                                          " (at least " + std::to_string(kLeast) + ")");
    }
    // The length counts from here. A record at byte 100 with length 20 has its fields from 113 up
    // to `end` at 126, and takes 26 bytes in all.
    at_ += kIpdRecordLengthEnd;
    Need(length, "a record runs past the end of the file");
    IpdRecord record;
    record.db_version = static_cast<uint8_t>(bytes_[at_]);
    record.handle = static_cast<uint16_t>(Le(bytes_, at_ + 1, 2));
    record.unique_id = Le(bytes_, at_ + 3, 4);
    const size_t fields_start = start + kIpdRecordHeadSize;
    const size_t end = at_ + length;
    // Each step stays within what is left, so the loop ends exactly at `end`: 13 bytes may be a
    // field with 4 data bytes (7) and one with 3 (6). A record without fields skips the loop.
    for (size_t field = fields_start; field < end;) {
      if (end - field < 3) {
        throw IpdFormatError(field, "a field header runs past the end of its record");
      }
      const size_t data_length = Le(bytes_, field, 2);
      if (end - field - 3 < data_length) {
        throw IpdFormatError(field, "a field of " + std::to_string(data_length) +
                                        " bytes runs past the end of its record");
      }
      field += 3 + data_length;
    }
    if (places_ != nullptr) {
      // The hash spans the head as well as the fields, so a changed handle or unique ID is noticed
      // too.
      places_->push_back({start, end - start, IpdBytesHash(bytes_.substr(start, end - start))});
    } else {
      record.fields.assign(bytes_.substr(fields_start, end - fields_start));
    }
    at_ = end;
    if (db == kIpdNoDatabase) {
      file.no_database_records.push_back(std::move(record));
    } else {
      file.databases[db].records.push_back(std::move(record));
    }
    // One entry per record, whichever list it went to; Serialize compares these counts with the
    // lists.
    file.record_order.push_back(static_cast<uint16_t>(db));
  }

  std::string_view bytes_;
  std::vector<IpdPlace>* places_;
  size_t at_ = 0;
};

}  // namespace

void IpdRecord::AddField(uint8_t type, std::string_view data) {
  // Thrown before anything is appended, so the record stays as it was.
  if (data.size() > kIpdMaxFieldData) throw std::length_error("field data above 65,535 bytes");
  PutLe(fields, static_cast<uint32_t>(data.size()), 2);
  fields.push_back(static_cast<char>(type));
  fields.append(data);
}

std::vector<IpdFieldView> IpdRecord::Fields() const {
  std::vector<IpdFieldView> views;
  const std::string_view bytes = fields;
  // Needs a whole 3-byte field header to go on; substr shortens the data if fewer bytes are left
  // than the length says.
  for (size_t at = 0; at + 3 <= bytes.size();) {
    const size_t length = Le(bytes, at, 2);
    views.push_back({static_cast<uint8_t>(bytes[at + 2]), bytes.substr(at + 3, length)});
    at += 3 + length;
  }
  return views;
}

IpdFile ParseIpd(std::string_view bytes) { return Reader(bytes, nullptr).Run(); }

uint64_t IpdBytesHash(std::string_view bytes) {
  // The size goes into the seed because the tail is padded with zeros: without it, "a" and "a"
  // followed by a zero byte would hash alike.
  uint64_t hash = 0x9E3779B97F4A7C15u ^ bytes.size();
  size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    uint64_t word;
    // Words are taken in the machine's own byte order, so hashes compare only between machines
    // that share it.
    std::memcpy(&word, bytes.data() + at, 8);
    hash = (hash ^ word) * 0xFF51AFD7ED558CCDu;
    hash ^= hash >> 32;
  }
  uint64_t tail = 0;
  if (at < bytes.size()) std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
  hash = (hash ^ tail) * 0xC4CEB9FE1A85EC53u;
  return hash ^ (hash >> 29);
}

IpdFile IndexIpd(std::string_view bytes, std::vector<IpdPlace>& places) {
  // Entries are added as records are read, so after a throw `places` holds those before the fault.
  places.clear();
  return Reader(bytes, &places).Run();
}

std::string IpdHead(const IpdFile& file) {
  const size_t db_count = file.databases.size();
  // With at most 65,535 databases the highest index is 65,534, which keeps 0xFFFF free for
  // kIpdNoDatabase.
  if (db_count > 0xFFFF) throw std::length_error("more than 65,535 databases");
  std::string out(kIpdSignature);
  out.push_back(static_cast<char>(kIpdVersion));
  out.push_back(static_cast<char>(db_count >> 8));
  out.push_back(static_cast<char>(db_count & 0xFF));
  out.push_back('\0');
  for (const IpdDatabase& db : file.databases) {
    // The stored length includes the closing zero, so 65,534 is the longest name: 65,534 + 1 just
    // fits two bytes.
    if (db.name.size() >= 0xFFFF) throw std::length_error("a database name above 65,534 bytes");
    PutLe(out, static_cast<uint32_t>(db.name.size() + 1), 2);
    out.append(db.name);
    out.push_back('\0');
  }
  return out;
}

void PutIpdRecordHead(char* out, uint16_t db, const IpdRecord& record, size_t fields_size) {
  // Fields of 20 bytes give a length of 7 + 20 = 27, in a record of 33 bytes.
  const size_t length = kIpdRecordHeadSize - kIpdRecordLengthEnd + fields_size;
  if (length > std::numeric_limits<uint32_t>::max()) {
    throw std::length_error("a record above 4 GiB");
  }
  const auto put = [out](size_t at, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
      out[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
    }
  };
  put(0, db, 2);
  put(2, static_cast<uint32_t>(length), 4);
  put(6, record.db_version, 1);
  put(7, record.handle, 2);
  put(9, record.unique_id, 4);
}

std::string IpdRecordHead(uint16_t db, const IpdRecord& record) {
  std::string out(kIpdRecordHeadSize, '\0');
  PutIpdRecordHead(out.data(), db, record, record.fields.size());
  return out;
}

namespace {

// SerializeIpd, with the records of database `gap` (when given) left out: the pieces before
// the place where they stand go to `before`, the rest to `after`.
void Serialize(const IpdFile& file, std::optional<size_t> gap,
               const std::function<void(std::string_view)>& before,
               const std::function<void(std::string_view)>& after) {
  // Switches to `after` once, when put_run reaches the gap. Without a gap it stays on `before`.
  const std::function<void(std::string_view)>* sink = &before;
  const size_t db_count = file.databases.size();
  std::string out = IpdHead(file);
  (*sink)(out);

  // Databases whose count in the order no longer matches are written as one run.
  std::vector<size_t> in_order(db_count, 0);
  for (uint16_t db : file.record_order) {
    if (db < db_count) ++in_order[db];
  }
  std::vector<bool> changed(db_count), placed(db_count, false);
  for (size_t db = 0; db < db_count; ++db) {
    // An unchanged database has as many entries in the order as records, which keeps put_record
    // below from running past the list. The gap counts as changed so that its records have a
    // single place.
    changed[db] = in_order[db] != file.databases[db].records.size() || db == gap;
  }
  std::vector<size_t> next(db_count, 0);
  size_t next_of_no_database = 0;
  auto put = [&](uint16_t db, const IpdRecord& record) {
    out = IpdRecordHead(db, record);
    (*sink)(out);
    (*sink)(record.fields);
  };
  auto put_record = [&](size_t db) {
    put(static_cast<uint16_t>(db), file.databases[db].records[next[db]++]);
  };
  auto put_of_no_database = [&] {
    put(kIpdNoDatabase, file.no_database_records[next_of_no_database++]);
  };
  auto put_run = [&](size_t db) {
    placed[db] = true;
    if (db == gap) {
      sink = &after;
      return;
    }
    while (next[db] < file.databases[db].records.size()) put_record(db);
  };
  // With order 0, 1, 0, 1 and a third record added to database 0, its three records are written at
  // the first 0, the second 0 writes nothing, and the result is 0, 0, 0, 1, 1.
  for (uint16_t db : file.record_order) {
    if (db == kIpdNoDatabase) {
      // Entries beyond the records left are skipped; records beyond the entries are written at the
      // very end.
      if (next_of_no_database < file.no_database_records.size()) put_of_no_database();
      continue;
    }
    if (db >= db_count) continue;
    if (!changed[db]) {
      put_record(db);
    } else if (!placed[db]) {
      put_run(db);
    }
  }
  // Changed databases with no entry in the order come here, by index. So does a gap without one,
  // which still has to switch the sink.
  for (size_t db = 0; db < db_count; ++db) {
    if (changed[db] && !placed[db]) put_run(db);
  }
  while (next_of_no_database < file.no_database_records.size()) put_of_no_database();
}

}  // namespace

void SerializeIpd(const IpdFile& file, const std::function<void(std::string_view)>& sink) {
  Serialize(file, std::nullopt, sink, sink);
}

void SerializeIpdAround(const IpdFile& file, size_t gap,
                        const std::function<void(std::string_view)>& before,
                        const std::function<void(std::string_view)>& after) {
  Serialize(file, gap, before, after);
}

std::string SerializeIpd(const IpdFile& file) {
  std::string bytes;
  SerializeIpd(file, [&bytes](std::string_view piece) { bytes.append(piece); });
  return bytes;
}

std::optional<IpdFile> ReadIpdFile(System& system, const std::string& path,
                                   std::vector<IpdPlace>* index, FileStamp* stamp) {
  std::string bytes;
  // Reset first, so that a missing file leaves a default stamp and not the caller's earlier value.
  if (stamp != nullptr) *stamp = FileStamp{};
  try {
    bytes = system.ReadWholeFile(path, stamp);
  } catch (const Error& error) {
    if (error.number() == kFileNotFound) return std::nullopt;
    throw IpdFileError(path + ": cannot be read: " + ReasonWithout(error, path));
  }
  try {
    // `bytes` ends with this call, so with an index the fields must be read from the file again
    // through the places.
    return index != nullptr ? IndexIpd(bytes, *index) : ParseIpd(bytes);
  } catch (const IpdFormatError& format) {
    throw IpdFileError(path + ": " + format.what(), true);
  }
}

}  // namespace tarnova
