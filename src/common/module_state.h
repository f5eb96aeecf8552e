// DIDiviCommon: the state that outlives one call. The DLL keeps one instance per thread, as an
// apartment-threaded module would; tests build fresh ones. A sync run sets what it needs; what
// it does not set keeps the value an earlier run left.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/field_map.h"
#include "common/sync_log.h"
#include "platform/desktop_api.h"

namespace tarnova {

class DataSource1;

struct DIDiviCommon {
  // The PC data folder, ending with the path separator. Set at the start of each run; read by
  // every later step that names a file.
  std::string DataPath;
  // DataPath + "synclog.txt": set when the run opens the log; GetErrorString reopens it.
  std::string LogFilePath;
  // The number the log was last opened under: set when the run opens the log, kept after it
  // is closed.
  int16_t LogFileNum = 0;
  // The sync log's open file, if any: opened by the run, written by the run, the counting, the
  // transfer and the commit, closed at each end of the run and by GetErrorString.
  SyncLog Log;
  // DataPath + "TarnovaMain.cdb": set before the load; read by the loader and the write-back.
  std::string CdbFilePath;
  // Whether the commit changed a PC record: cleared at the start of each run, set by
  // CommitPcChanges, read to decide on the write-back.
  bool PcDataDirty = false;
  // The field map: built by LoadFieldsArray before the load; read by the loader, the transfer
  // and the write-back.
  FieldMapTable FieldMap;
  // The PC records (rsMain): made by the load, released at the end of the run.
  std::shared_ptr<DataSource1> PcDataSource;

  // The host's progress dialog: set afresh at the start of each run (empty when the host's
  // object does not offer one); read at every progress step.
  std::shared_ptr<HostUtility> pRimUtil;
  // The device's database list, the database being examined and the one named "Tarnova": set
  // by the database walk (oMyTable emptied first), read by the decision and the rebuild.
  std::shared_ptr<DeviceDatabaseList> oTableList;
  std::shared_ptr<DeviceDatabase> oTable;
  std::shared_ptr<DeviceDatabase> oMyTable;
  // oMyTable's record list: set after the walk and again after the clearing; the transfer adds
  // to it.
  std::shared_ptr<DeviceRecordList> oMyRecords;
  // The record and the field list being written: set and released by the transfer, record by
  // record.
  std::shared_ptr<DeviceRecord> oMyRecord;
  std::shared_ptr<DeviceFieldList> oMyFields;
};

}  // namespace tarnova
