/*
 * Gives the host its entry points into the add-in, mostly thin calls that hand the shared state
 * and the system to the functions doing the work. That state ties the calls together: a run leaves
 * its log path there, and GetErrorString uses it afterwards to add a line to the same log;
 * save_cdbs likewise depends on the records a load left.
 */
#include "extension/didivi_tarnova.h"

#include "common/error_report.h"
#include "common/field_map.h"
#include "common/paths.h"
#include "common/settings.h"
#include "pcdb/saver.h"
#include "platform/text.h"

namespace tarnova {

DIDiviTarnova::DIDiviTarnova(DIDiviCommon& state, System& system)
    : state_(state), system_(system) {}

void DIDiviTarnova::GetExtensionInfo(std::string& extensionInfo) {
  const std::string product = ProductName;
  const std::string lines[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>",
      "<extensioninfo version=\"1.0.0\">",
      std::string("<vendorname>") + VendorName + " (" + VendorWebAddress + ")</vendorname>",
      std::string("<vendorversion>") + DllVersion + "</vendorversion>",
      "<path>" + LibraryFolder(system_) + system_.PathSeparator() + LibraryBaseName(system_) +
          "</path>",
      "<description>" + product + " add-in</description>",
      "<displayname>Ostrowickware " + product + "</displayname>",
      std::string("<clsid>") + ClassIdText + "</clsid>",
      "<hasconfiguration>true</hasconfiguration>",
      "<access><database>" + product + "</database></access>",
      "</extensioninfo>",
  };
  std::string text;
  for (const std::string& line : lines) {
    // The break goes before each line but the first, so the text ends without one.
    if (!text.empty()) text += kCrLf;
    text += line;
  }
  // Assigned only once the text is complete, so a failure on the way leaves the caller's string as
  // it was.
  extensionInfo = std::move(text);
}

RunResult DIDiviTarnova::Process(const std::shared_ptr<HostObject>& pRimUtility,
                                 const std::shared_ptr<HostObject>& pRimDeviceAccess,
                                 const RunOptions& options) {
  return RunSync(state_, system_, pRimUtility, pRimDeviceAccess, options);
}

void DIDiviTarnova::Configure(const std::shared_ptr<HostObject>& /*pRimUtility*/,
                              int32_t /*hWnd*/) {
  system_.ShowMessageBox(std::string(ProductName) + " DLL Configuration",
                         std::string(kCrLf) + "DLL Version: " + DllVersion + kCrLf + kCrLf +
                             "For support visit: " + VendorWebAddress,
                         BoxIcon::kNone);
}

void DIDiviTarnova::GetErrorString(int32_t errorCode, const std::string& errorMsg) {
  // Shown before the log is touched, so the user gets the message even when the log cannot be
  // opened or written.
  system_.ShowMessageBox("Data Synchronization Error",
                         "Encountered a problem during synchronization", BoxIcon::kCritical);
  // The run before us closed its log; the line goes to the end of that log rather than being
  // lost. Without any run there is no log to write to.
  if (!state_.Log.is_open()) {
    if (state_.LogFilePath.empty()) throw Error(kBadFileNameOrNumber);
    // Opening without append would empty the log that the run has written.
    state_.LogFileNum = state_.Log.Open(system_, state_.LogFilePath, /*append=*/true);
  }
  state_.Log.WriteLine(SyncErrorMessage(errorCode, errorMsg));
  state_.Log.Close();
}

// The namespace is needed: inside the class the plain name finds this member, which takes no
// arguments.
void DIDiviTarnova::LoadFieldsArray() { tarnova::LoadFieldsArray(state_); }

std::string DIDiviTarnova::getHeader(std::string& cdbFile, int16_t& numRec, int16_t& numFld,
                                     std::string& lastType) {
  return tarnova::getHeader(system_, cdbFile, numRec, numFld, lastType);
}

void DIDiviTarnova::save_cdbs() {
  // Raises nothing: without loaded records there is nothing to write.
  if (!state_.PcDataSource) return;
  // PcDataDirty is not looked at in this method: loaded records are enough for the call to go
  // ahead.
  tarnova::save_cdbs(state_, system_);
}

}  // namespace tarnova
