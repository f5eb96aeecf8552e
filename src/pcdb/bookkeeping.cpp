/*
 * Counts and settles the change marks on the PC records, working through the one filter of the
 * shared record set. Each function sets its own filter and leaves it in place, so a caller that
 * later walks the records sees only the last selection.
 */
#include "pcdb/bookkeeping.h"

#include <memory>

#include "pcdb/data_source.h"
#include "platform/error.h"
#include "records/recordset.h"

namespace tarnova {

namespace {

// The number of records that `criteria` leaves in the view, which it then shows.
int16_t CountWhere(const DIDiviCommon& state, const char* criteria) {
  Recordset& rs = PcRecords(state);
  rs.SetFilter(criteria);
  // A count above 32767 throws; in CommitPcChanges the second count can do so after the deletions
  // were made.
  return ToInt16(rs.RecordCount());
}

}  // namespace

int16_t CountPcRecords(DIDiviCommon& state, const std::string& dbName) {
  const int16_t count = CountWhere(state, "");
  state.Log.WriteLine("PC record count (" + dbName + ") = " + std::to_string(count));
  return count;
}

int16_t CountPcModified(DIDiviCommon& state, const std::string& dbName) {
  // Narrower than the commit's `<>` test: a mark outside these three is cleared there but not
  // counted here.
  const int16_t count =
      CountWhere(state, "STATUS = '0x0002' OR STATUS = '0x0004' OR STATUS = '0x0008'");
  state.Log.WriteLine("PC modified count (" + dbName + ") = " + std::to_string(count));
  return count;
}

PcCommitCounts CommitPcChanges(DIDiviCommon& state, const std::string& dbName) {
  Recordset& rs = PcRecords(state);

  // Deletion comes first, since clearing marks first would turn these into live records.
  const int16_t deleted = CountWhere(state, "STATUS = '0x0002'");
  if (deleted > 0) {
    // Set before the loop, so a failure partway still leaves the data marked as changed.
    state.PcDataDirty = true;
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) rs.Delete();
  }
  state.Log.WriteLine("     Deleted " + std::to_string(deleted) + " records from PC: " + dbName);

  // The deleted records are gone, so only live records carry a mark now.
  const int16_t cleared = CountWhere(state, "STATUS <> '0x0000'");
  if (cleared > 0) {
    state.PcDataDirty = true;
    for (rs.MoveFirst(); !rs.Eof(); rs.MoveNext()) {
      rs.SetCollect("Status", "0x0000");
      rs.Update();
    }
  }
  state.Log.WriteLine("     Cleared status in " + std::to_string(cleared) +
                      " records on PC: " + dbName);
  return {deleted, cleared};
}

}  // namespace tarnova
