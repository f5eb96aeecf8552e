// The sync run: one call of Process, from finding the data folder to the end of the run.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/module_state.h"
#include "platform/desktop_api.h"
#include "platform/error.h"
#include "platform/system.h"

namespace tarnova {

// How one sync run ended.
enum class RunOutcome {
  kSynced,              // the device was rebuilt
  kNothingToSync,       // the device was up to date
  kInstallTypeSkipped,  // install_type is not "BB"
  kNoPcDatabase,        // the CDB file is missing
  kCompanionRunning,    // the lock box was shown
  kNoDeviceDatabase,    // the device has no "Tarnova" database
  kFailed,              // the error handler ran (box and line)
  kLoadAbandoned,       // the loader showed its report and stopped
};

struct RunResult {
  RunOutcome outcome = RunOutcome::kFailed;
  // The failure, for kFailed and kLoadAbandoned.
  std::optional<Error> failure;
  // For kSynced: why the PC database file was not rewritten, when it was due and was not (it
  // then keeps its marks, and the next run sends the same changes).
  std::optional<std::string> pc_write_failure;
  // What a run that synced did, as its log lines count it: records written to the device,
  // records removed from the PC and marks cleared. Zero for every other outcome.
  int32_t records_sent = 0;
  int32_t deleted_from_pc = 0;
  int32_t marks_cleared = 0;
  // Whether the sync happened only because RunOptions::force_sync asked for it.
  bool forced = false;

  // Whether the host is told success: every outcome but the two failures.
  bool succeeded() const {
    return outcome != RunOutcome::kFailed && outcome != RunOutcome::kLoadAbandoned;
  }
};

// What a host may ask of a run beyond what the add-in's own host does. The DLL passes the
// defaults.
struct RunOptions {
  // Rebuild the device even when the decision finds no reason to: the run is the same, and the
  // log says after the decision's own lines that the sync was forced.
  bool force_sync = false;
};

// One sync run over the module state. Every failure goes to the one error handler (error box,
// error line, log closed) and the result says kFailed; the loader's own report gives
// kLoadAbandoned. Throws Error only when the error handler itself fails, as when the failure
// came before the log was open.
RunResult RunSync(DIDiviCommon& state, System& system,
                  const std::shared_ptr<HostObject>& pRimUtility,
                  const std::shared_ptr<HostObject>& pRimDeviceAccess,
                  const RunOptions& options = {});

}  // namespace tarnova
