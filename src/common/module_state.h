// DIDiviCommon: the state that outlives one call. The DLL keeps one instance per thread, as an
// apartment-threaded module would; tests build fresh ones.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/sync_log.h"
#include "platform/desktop_api.h"
#include "sync/field_map.h"

namespace tarnova {

class DataSource1;

struct DIDiviCommon {
  std::string DataPath;     // the PC data folder, ending with the path separator
  std::string LogFilePath;  // DataPath + "synclog.txt"
  int16_t LogFileNum = 0;   // the number the log was last opened under
  SyncLog Log;              // the sync log's open file, if any
  std::string CdbFilePath;  // DataPath + "TarnovaMain.cdb"
  bool PcDataDirty = false;
  FieldMapTable FieldMap;
  std::shared_ptr<DataSource1> PcDataSource;

  std::shared_ptr<HostUtility> pRimUtil;
  std::shared_ptr<DeviceDatabaseList> oTableList;
  std::shared_ptr<DeviceDatabase> oTable;
  std::shared_ptr<DeviceDatabase> oMyTable;
  std::shared_ptr<DeviceRecordList> oMyRecords;
  std::shared_ptr<DeviceRecord> oMyRecord;
  std::shared_ptr<DeviceFieldList> oMyFields;
};

}  // namespace tarnova
