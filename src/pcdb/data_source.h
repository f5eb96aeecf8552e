// DataSource1: loads the CDB file named by state.CdbFilePath into a new in-memory record set,
// one record per record line, in file order.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "common/module_state.h"
#include "platform/error.h"
#include "platform/system.h"
#include "records/recordset.h"

namespace tarnova {

// Thrown by the loader after it has shown its error report: the load was abandoned and the sync
// run ends there, without its own error handler. Carries the failure that was reported.
class LoadAbandoned : public std::exception {
 public:
  explicit LoadAbandoned(Error failure) : failure_(std::move(failure)) {}
  const Error& failure() const { return failure_; }
  const char* what() const noexcept override { return "loading data source 1 was abandoned"; }

 private:
  Error failure_;
};

class DataSource1 {
 public:
  // Class_Initialize: builds rsMain's 36 columns from state.FieldMap and loads the file. On
  // return rsMain is open, holds one record per record line and its first record is current.
  // Any failure outside the parsing of one line (no field map, a missing or unreadable file)
  // shows the error report ("loading data source 1", "Filename = " + the path) and then throws
  // LoadAbandoned. Writes no log line, changes no module state, writes no file.
  DataSource1(const DIDiviCommon& state, System& system);

  // The PC record set; set by the constructor, never replaced. A record whose line its values
  // do not form again has an origin: where the line lies in the file, without its terminator.
  std::shared_ptr<Recordset> rsMain;
  // The stamp of the file the records were read from, for the write-back to check that no
  // other program has changed it since.
  std::optional<FileStamp> stamp;

  // The file the records were read from, and its size as the load read it.
  struct LoadedFile {
    std::string path;
    uint64_t size = 0;
  };
  LoadedFile loaded_file;

  // The data-member request of data binding: rsMain, whatever member is asked for.
  void Class_GetDataMember(const std::string& DataMember, std::shared_ptr<Recordset>* Data) const;
};

// The PC records of the run, state.PcDataSource->rsMain; throws Error(kObjectNotSet) when no
// load has made them.
Recordset& PcRecords(const DIDiviCommon& state);

}  // namespace tarnova
