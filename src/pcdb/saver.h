// The write-back of the PC record set to the CDB file.
#pragma once

#include <cstdint>
#include <string>

#include "common/module_state.h"
#include "platform/system.h"

namespace tarnova {

// getHeader: the header block of the CDB file `cdbFile` brought up to date (record count, sync
// mode and field count rewritten, repeated lines collapsed, missing field descriptions 1 to
// numFld added with type `lastType`), lines joined by CR LF with none after the last. A
// byte-order mark before the first line is no part of it. A failure to open or read the file is
// thrown to the caller.
std::string getHeader(System& system, const std::string& cdbFile, int64_t numRec, int16_t numFld,
                      const std::string& lastType);

struct SaveResult {
  bool written = false;  // the file now holds the record set
  std::string reason;    // why not, when it was not written
};

// save_cdbs: rewrites state.CdbFilePath from state.PcDataSource->rsMain (its filter cleared, its
// sort kept), header first, through ReplaceWhole: on any failure the old file keeps its content
// and no temporary file is left. The file starts with a byte-order mark when the old one did.
// A record with an origin (a line the load found that its values do not form again) has that
// line copied from the file it was loaded from, its status field (between the first comma and
// the `,"` after it) given the record's STATUS; every other record is formed from its values.
// A file that another program changed or replaced since the load (the stamp the load took), or
// whose lines are no longer where the load found them, is not written, and the reason says the
// collection changed while the sync ran. Raises nothing but an interruption (an exception that
// is no std::exception); the result says whether the file was written.
SaveResult save_cdbs(DIDiviCommon& state, System& system);

}  // namespace tarnova
