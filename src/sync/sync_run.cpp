/*
 * Runs one synchronization from the PC database to the handheld and turns every way it can end
 * into a RunResult. RunSync hands the work to a Run object, which opens the log, checks the
 * preconditions, loads the PC records and then replaces the device's records when a sync is due.
 * The shared state carries the log, the data source and the device objects between these steps and
 * the helpers called on the way. Ends that are expected come back as outcomes, while exceptions
 * leave Run and are reported by one handler.
 */
#include "sync/sync_run.h"

#include <new>
#include <string>

#include "common/error_report.h"
#include "common/field_map.h"
#include "common/paths.h"
#include "common/registry.h"
#include "common/settings.h"
#include "pcdb/bookkeeping.h"
#include "pcdb/data_source.h"
#include "pcdb/saver.h"
#include "sync/transfer.h"

namespace tarnova {
namespace {

// One text serves the window title, the messages, the folded-in label below and the name the
// device table must equal, so changing it also changes which table a run finds.
const std::string kProduct = ProductName;
const std::string kPcDatabaseLabel = kProduct + "Main";
constexpr int32_t kRecordListKind = 3;
constexpr int16_t kFirstDeviceField = 0;
// The device counts its records in 16 bits: a database holding more cannot be read back.
constexpr int32_t kMostDeviceRecords = 32767;

HostUtility& Progress(DIDiviCommon& state) { return Require(state.pRimUtil); }

// The fallback is wrapped as a registry value too, so it passes through the same conversion to
// text as a stored setting.
std::string ReadSetting(System& system, const std::string& name, const std::string& fallback) {
  return RegistryValueText(ReadRegistryValue(system, kHkeyCurrentUser, SettingsKeyPath(), name,
                                             RegistryValue(fallback)));
}

// The steps of a run that get as far as the log being open. Returns the outcome of every
// normal end; the caller closes the log where the run ends.
class Run {
 public:
  Run(DIDiviCommon& state, System& system, const RunOptions& options)
      : state_(state), system_(system), options_(options) {}

  // Each early return closes the log itself, because EndRun is reached only once the PC data is
  // loaded. An exception skips both and leaves the closing to HandleFailure.
  RunResult Execute(const std::shared_ptr<HostObject>& pRimUtility,
                    const std::shared_ptr<HostObject>& pRimDeviceAccess) {
    PrepareFolderAndLog();
    WriteHeader();

    Log("Set pRimUtil complete");
    state_.pRimUtil = std::dynamic_pointer_cast<HostUtility>(pRimUtility);
    Progress(state_).SetProgressText(kProgressTitle, kProduct + " Synchronization");
    Progress(state_).SetProgressText(kProgressStatus, "Start of data synchronization...");
    Log("Set progress dialog info...");

    // The fallback "na" differs from "BB", so a run that gets it is skipped just as one with
    // another install type is.
    const std::string install_type = ReadSetting(system_, "install_type", "na");
    if (install_type != "BB") {
      Log("Install type (" + install_type + ") not Blackberry, skipping sync.");
      state_.Log.Close();
      return {RunOutcome::kInstallTypeSkipped, std::nullopt, std::nullopt};
    }
    Log("Install Type = " + install_type);

    const std::string cdb_path = state_.DataPath + CollectionFileName();
    if (!PathExists(system_, cdb_path)) {
      Log("Could not find " + cdb_path + " PC database, skipping sync.");
      state_.Log.Close();
      return {RunOutcome::kNoPcDatabase, std::nullopt, std::nullopt};
    }
    Log("Found DB: " + cdb_path);

    if (system_.FindTopLevelWindow(kProduct + " Plus") != 0) {
      Log("PC companion running, data file locked, cannot sync");
      // Closed before the box goes up, so the log is not held open while the user answers it.
      state_.Log.Close();
      system_.ShowMessageBox(kProduct + " Database Locked",
                             "Database already open. Please close the " + kProduct +
                                 " PC companion software and try again",
                             BoxIcon::kNone);
      return {RunOutcome::kCompanionRunning, std::nullopt, std::nullopt};
    }

    Log("About to load CDB data...");
    state_.CdbFilePath = cdb_path;
    LoadFieldsArray(state_);
    // Dropped before the new one is built, so this pointer does not keep the old records alive
    // during the load, and it stays null if the constructor throws.
    state_.PcDataSource.reset();
    try {
      state_.PcDataSource = std::make_shared<DataSource1>(state_, system_);
    } catch (const LoadAbandoned& abandoned) {
      // The loader has shown its report; the run ends here with the log closed.
      state_.Log.Close();
      return {RunOutcome::kLoadAbandoned, abandoned.failure(), std::nullopt};
    }
    Log("Total PC rec count = " + std::to_string(state_.PcDataSource->rsMain->RecordCount()));

    // Whatever outcome SyncDevice returns, EndRun follows. The counts outlive it because they are
    // members of Run, not part of the data source it releases; after an early outcome
    // records_sent_ is still 0.
    const RunOutcome outcome = SyncDevice(pRimDeviceAccess);
    EndRun();
    RunResult result{outcome, std::nullopt, std::nullopt};
    result.pc_write_failure = std::move(pc_write_failure_);
    result.records_sent = records_sent_;
    result.deleted_from_pc = committed_.deleted;
    result.marks_cleared = committed_.cleared;
    result.forced = forced_;
    return result;
  }

 private:
  void Log(const std::string& line) { state_.Log.WriteLine(line); }

  // The folder must exist before the log is opened, since the log file lies in it.
  void PrepareFolderAndLog() {
    state_.DataPath = ResolveDataPath(system_);
    if (!PathExists(system_, state_.DataPath)) {
      system_.MakeFolder(DataFolderToMake(state_.DataPath, system_.PathSeparator()));
    }
    state_.LogFilePath = state_.DataPath + LogFileName();
    state_.LogFileNum = state_.Log.Open(system_, state_.LogFilePath);
  }

  void WriteHeader() {
    Log("DLL Path = " + LibraryFolder(system_));
    Log(std::string("DLL Version = ") + DllVersion);
    Log("PC DataPath = " + state_.DataPath);
    Log("PC Database = " + state_.DataPath + CollectionFileName());
    Log("Last sync attempt at: " + FormatLogDate(system_));
  }

  // Find the device database, decide, and rebuild it when needed.
  RunOutcome SyncDevice(const std::shared_ptr<HostObject>& pRimDeviceAccess) {
    auto access = std::dynamic_pointer_cast<DeviceAccess>(pRimDeviceAccess);
    // The cast gives null in two cases, told apart here: an object of another type, or no object
    // at all.
    if (!access) throw Error(pRimDeviceAccess ? kTypeMismatch : kObjectNotSet);
    state_.oTableList = access->GetDatabaseList();
    Log("# Tables = " + std::to_string(state_.oTableList->Count()));
    Log("Ready to iterate device table list...");

    // The state outlives a run, so a table left from an earlier one would otherwise pass the check
    // after the loop.
    state_.oMyTable.reset();
    std::unique_ptr<DeviceDatabaseEnumerator> walk = state_.oTableList->Enumerate();
    // A null element ends the walk. The first table whose name matches exactly, case included, is
    // taken.
    while (std::shared_ptr<HostObject> element = walk->Next()) {
      state_.oTable = std::dynamic_pointer_cast<DeviceDatabase>(element);
      if (!state_.oTable) throw Error(kTypeMismatch);
      const std::string name = state_.oTable->Name();
      Log("2.0 Found table: " + name);
      if (name == kProduct) {
        Log("2.1 Found desired table: " + name);
        state_.oMyTable = state_.oTable;
        Log("2.2 Set oMyTable to: " + name);
        break;
      }
    }
    Log("Finished reading device table list...");

    if (!state_.oMyTable) {
      Log("Could not find device database, skipping sync. Make sure that the Blackberry "
          "application has been installed.");
      return RunOutcome::kNoDeviceDatabase;
    }
    state_.oMyRecords = state_.oMyTable->GetRecordList(kRecordListKind);
    const int16_t device_count = ToInt16(state_.oMyTable->RecordCount());
    Log("Device record count = " + std::to_string(device_count));

    if (!SyncNeeded(device_count)) {
      if (!options_.force_sync) return RunOutcome::kNothingToSync;
      Log("Rebuild requested - need to sync");
      // Set only when nothing else called for a sync: a forced run that was due anyway is not
      // reported as forced.
      forced_ = true;
    }
    // Refused before the device is cleared: a handheld left with more records than its count
    // can state would fail every later run.
    if (const int32_t selected = CountRecordsToSend(state_); selected > kMostDeviceRecords) {
      // A selection of 32767 passes and 32768 is the first refused.
      throw Error(kOverflow, "The handheld database holds at most 32767 records; " +
                                 std::to_string(selected) + " were selected to be sent");
    }

    Log("\r\nStarting data transfer...");
    Progress(state_).SetProgressText(kProgressStatus, "Clearing existing " + kProduct + " data...");
    Log("\r\nClearing existing device data...");
    state_.oMyTable->ClearDataA();
    state_.oMyTable->ClearDataB();

    // Taken again because the list fetched above dates from before the clearing.
    state_.oMyRecords = state_.oMyTable->GetRecordList(kRecordListKind);
    const int16_t last_field = state_.FieldMap.Number(0, 0);
    records_sent_ = TransferRecords(state_, kPcDatabaseLabel, kFirstDeviceField, last_field);
    // Must follow the transfer: if that throws, the commit is never reached and the PC records are
    // left as they were for the next run.
    committed_ = CommitPcChanges(state_, kPcDatabaseLabel);
    // RunSync sets this flag to false at the start, so it is true only if this run changed it.
    if (state_.PcDataDirty) {
      const SaveResult saved = save_cdbs(state_, system_);
      // The device holds the right data and the PC file keeps its marks, so the next run
      // repeats the commit; the log says why the file was not written.
      if (!saved.written) {
        Log("     Could not write the PC database: " + saved.reason);
        // Not thrown: the outcome stays kSynced and the reason travels beside it in the result.
        pc_write_failure_ = saved.reason;
      }
    }
    Log("\r\nFinished data transfer ( " + FormatLogDate(system_) + " )");
    return RunOutcome::kSynced;
  }

  // An empty device settles it before the PC records are counted. With 100 on the device, 101 on
  // the PC means a sync, while 100 or 90 leaves the decision to the modified count.
  bool SyncNeeded(int16_t device_count) {
    if (device_count == 0) return true;
    if (device_count < CountPcRecords(state_, kPcDatabaseLabel)) {
      Log("PC record count > Device record count - need to sync");
      return true;
    }
    if (CountPcModified(state_, kPcDatabaseLabel) > 0) {
      Log("PC modified count > 0 - need to sync");
      return true;
    }
    return false;
  }

  void EndRun() {
    state_.PcDataSource.reset();
    state_.Log.Close();
  }

  DIDiviCommon& state_;
  System& system_;
  const RunOptions& options_;
  std::optional<std::string> pc_write_failure_;
  int32_t records_sent_ = 0;
  PcCommitCounts committed_;
  bool forced_ = false;
};

void CloseQuietly(DIDiviCommon& state) {
  if (!state.Log.is_open()) return;
  try {
    state.Log.Close();
  } catch (...) {
    // The write's failure is the one to report.
  }
}

// The one error handler: box, line, log closed. A failure of its own (the log was never open,
// or the disk is full) is not caught again.
RunResult HandleFailure(DIDiviCommon& state, System& system, const Error& failure) {
  // The box comes before the log line, so the user is told even when writing that line fails.
  const std::string message = SyncErrorMessage(failure.number(), failure.description());
  system.ShowMessageBox("Data Synchronization Error", message, BoxIcon::kCritical);
  try {
    state.Log.WriteLine(message + " (Last DLL Err = " + std::to_string(system.LastSystemError()) +
                        "; Err Source = " + failure.source() + ")");
  } catch (Error& own) {
    CloseQuietly(state);
    // Caught by non-const reference, so the bare throw passes on this same object with the first
    // failure attached.
    own.set_cause(failure);
    throw;
  } catch (...) {
    CloseQuietly(state);
    throw;
  }
  state.Log.Close();
  // The records of a failed run are of no further use; the next run loads them afresh.
  state.PcDataSource.reset();
  return {RunOutcome::kFailed, failure, std::nullopt};
}

}  // namespace

RunResult RunSync(DIDiviCommon& state, System& system,
                  const std::shared_ptr<HostObject>& pRimUtility,
                  const std::shared_ptr<HostObject>& pRimDeviceAccess, const RunOptions& options) {
  // Cleared here because the caller's state may still hold the flag from an earlier run.
  state.PcDataDirty = false;
  try {
    // The Run is a temporary, destroyed before a handler below starts, so a failed result carries
    // none of its counts.
    return Run(state, system, options).Execute(pRimUtility, pRimDeviceAccess);
  } catch (const Error& failure) {
    return HandleFailure(state, system, failure);
  } catch (const std::bad_alloc&) {
    // Must stand before the std::exception handler, which would otherwise take bad_alloc as an
    // internal error.
    return HandleFailure(state, system, Error(kOutOfMemory));
  } catch (const std::exception& unexpected) {
    return HandleFailure(state, system, Error(kInternalError, unexpected.what()));
  }
}

}  // namespace tarnova
