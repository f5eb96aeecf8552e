// The IPD backup file: the handheld's databases as the desktop host backs them up.
//
//   header      "Inter@ctive Pager Backup/Restore File" 0x0A, version 0x02, n (2 bytes BE), 0x00
//   name_block  length (2 bytes LE, counting the name and its 0x00), name, 0x00   -- n of them
//   record      database (2 LE), length (4 LE: 7 + its fields), db_version (1), handle (2 LE),
//               unique_id (4 LE), fields up to the length; database 0xFFFF: of no database
//   field       length (2 LE), type (1), data
//
// A record keeps its fields as the bytes the file holds, already checked, so that a file that is
// read and written again without change comes back byte for byte, and a large backup costs
// little more memory than its size.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.h"

namespace tarnova {

inline constexpr std::string_view kIpdSignature = "Inter@ctive Pager Backup/Restore File\n";
inline constexpr uint8_t kIpdVersion = 2;
inline constexpr size_t kIpdMaxFieldData = 0xFFFF;
// The database index of a record that belongs to no database. Real backups hold such records;
// they are kept as they are, where they stand.
inline constexpr uint16_t kIpdNoDatabase = 0xFFFF;

struct IpdFieldView {
  uint8_t type = 0;
  std::string_view data;
};

struct IpdRecord {
  uint8_t db_version = 0;
  uint16_t handle = 0;
  uint32_t unique_id = 0;
  // The encoded fields: for each, length (2 LE), type, data.
  std::string fields;

  // Appends a field; throws std::length_error for data above kIpdMaxFieldData bytes.
  void AddField(uint8_t type, std::string_view data);
  // The fields in order. The views point into `fields`.
  std::vector<IpdFieldView> Fields() const;

  bool operator==(const IpdRecord&) const = default;
};

struct IpdDatabase {
  std::string name;
  std::vector<IpdRecord> records;  // in file order
};

struct IpdFile {
  std::vector<IpdDatabase> databases;  // in name-block order
  // The records of database index kIpdNoDatabase, in file order.
  std::vector<IpdRecord> no_database_records;
  // The database of each record in file order (kIpdNoDatabase for one of no_database_records),
  // so that records of databases that interleave are written back where they stood. A database
  // whose count here differs from its number of records (it changed) is written as one run where
  // its first record stood, or after all the others when it had none; an empty order thus writes
  // the databases one after the other.
  std::vector<uint16_t> record_order;
};

// Where and why bytes are not an IPD file.
class IpdFormatError : public std::runtime_error {
 public:
  IpdFormatError(size_t offset, const std::string& what)
      : std::runtime_error("malformed at byte " + std::to_string(offset) + ": " + what),
        offset_(offset) {}
  size_t offset() const { return offset_; }

 private:
  size_t offset_;
};

// A file that cannot be read, or is malformed: "FILE: malformed at byte N: what".
class IpdFileError : public std::runtime_error {
 public:
  explicit IpdFileError(const std::string& what, bool malformed = false)
      : std::runtime_error(what), malformed_(malformed) {}
  // Whether the file was read and is not a whole IPD file (rather than unreadable).
  bool malformed() const { return malformed_; }

 private:
  bool malformed_;
};

// Checks everything and throws IpdFormatError at the first fault.
IpdFile ParseIpd(std::string_view bytes);

// Where a record lies in the bytes of its file (its header and fields), and a hash of those
// bytes (IpdBytesHash), to know them again when they are read once more.
struct IpdPlace {
  uint64_t at = 0;
  uint64_t size = 0;
  uint64_t hash = 0;
};
// ParseIpd without the records' fields, which stay in `bytes`: `places` gets where each record
// lies, in file order. For a large file that need not be held.
IpdFile IndexIpd(std::string_view bytes, std::vector<IpdPlace>& places);
// A hash of `bytes`: enough to tell a record that changed from the one that was read.
uint64_t IpdBytesHash(std::string_view bytes);

// The bytes of the file up to its first record: the header and the database names. Throws
// std::length_error as SerializeIpd does.
std::string IpdHead(const IpdFile& file);
// The bytes before a record's fields: database (2), length (4), db_version (1), handle (2),
// unique ID (4). The length counts what follows it: the rest of the head and the fields.
inline constexpr size_t kIpdRecordHeadSize = 13;
inline constexpr size_t kIpdRecordLengthEnd = 6;
// Writes the head of `record` in database `db` (kIpdNoDatabase for none), whose fields are
// `fields_size` bytes, to the kIpdRecordHeadSize bytes at `out`; the record's own fields are not
// looked at. Throws std::length_error for a record above 4 GiB, writing nothing.
void PutIpdRecordHead(char* out, uint16_t db, const IpdRecord& record, size_t fields_size);
// The head of `record` in database `db`, as the file holds it before the record's fields.
// Throws std::length_error for a record above 4 GiB.
std::string IpdRecordHead(uint16_t db, const IpdRecord& record);

// The file's bytes, handed to `out` piece by piece in order, so that a large file need not be
// held twice. Throws std::length_error when the model does not fit the format (more than 65,535
// databases, a name above 65,534 bytes, a record above 4 GiB), before any piece of a record
// that does not fit.
void SerializeIpd(const IpdFile& file, const std::function<void(std::string_view)>& out);
// The file's bytes as SerializeIpd gives them, but with database `gap` written as one run of
// its records (as a changed database is) and those records left out: the pieces before the
// place where they stand go to `before`, the rest to `after`. For a file whose records of one
// database are written elsewhere, between the two.
void SerializeIpdAround(const IpdFile& file, size_t gap,
                        const std::function<void(std::string_view)>& before,
                        const std::function<void(std::string_view)>& after);
// The file's bytes as one string.
std::string SerializeIpd(const IpdFile& file);

// Reads `path` through `system` (the same System that writes it) and parses it; nullopt when it
// does not exist. With `index`, as IndexIpd: the fields are left in the file and `index` gets
// where each record lies. With `stamp`, sets it to the stamp of the file read (one that does not
// exist when there is none). Throws IpdFileError naming the file.
std::optional<IpdFile> ReadIpdFile(System& system, const std::string& path,
                                   std::vector<IpdPlace>* index = nullptr,
                                   FileStamp* stamp = nullptr);

}  // namespace tarnova
