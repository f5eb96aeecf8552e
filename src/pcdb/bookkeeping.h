// The PC side's change bookkeeping on state.PcDataSource->rsMain. Each writes its line to the
// open sync log; failures (a record-set call, an overflow, the log) are thrown.
#pragma once

#include <cstdint>
#include <string>

#include "common/module_state.h"

namespace tarnova {

// Every PC record, whatever its status. Logs "PC record count (dbName) = n".
int16_t CountPcRecords(DIDiviCommon& state, const std::string& dbName);
// Records with status 0x0002, 0x0004 or 0x0008. Logs "PC modified count (dbName) = n".
int16_t CountPcModified(DIDiviCommon& state, const std::string& dbName);
// What a commit did: the counts its two log lines give.
struct PcCommitCounts {
  int16_t deleted = 0;
  int16_t cleared = 0;
};

// Removes the records marked deleted, resets every other mark to 0x0000, sets PcDataDirty when
// anything changed, and logs both counts, which it returns.
PcCommitCounts CommitPcChanges(DIDiviCommon& state, const std::string& dbName);

}  // namespace tarnova
