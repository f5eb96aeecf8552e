// DIDiviTarnova: the extension object as the host sees it, in portable form. The Windows port
// wraps it in the COM class; tarnova-host calls it directly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/module_state.h"
#include "platform/desktop_api.h"
#include "platform/error.h"
#include "platform/system.h"
#include "sync/sync_run.h"

namespace tarnova {

class DIDiviTarnova {
 public:
  // Uses (and does not own) the module state and the System; both outlive the object.
  DIDiviTarnova(DIDiviCommon& state, System& system);

  // ---- IRimExtension

  // Replaces extensionInfo with the extension description.
  void GetExtensionInfo(std::string& extensionInfo);
  // One sync run. Returns how it ended. Throws Error only when the error handler itself fails
  // (a failure before the sync log was open): the box was shown, the line could not be written,
  // and the Error thrown names the first failure as its cause(). `options` are a host's own.
  RunResult Process(const std::shared_ptr<HostObject>& pRimUtility,
                    const std::shared_ptr<HostObject>& pRimDeviceAccess,
                    const RunOptions& options = {});
  // Shows the configuration box; neither argument is used.
  void Configure(const std::shared_ptr<HostObject>& pRimUtility, int32_t hWnd);
  // Shows the error box, appends one line to the sync log and closes it; errorMsg is not
  // changed. Throws Error when no run on this module state has set the log's path.
  void GetErrorString(int32_t errorCode, const std::string& errorMsg);

  // ---- _DIDiviTarnova

  // Builds the field map afresh; the result (a Variant) is always empty.
  void LoadFieldsArray();
  // The CDB file's header brought up to date; none of the arguments is changed.
  std::string getHeader(std::string& cdbFile, int16_t& numRec, int16_t& numFld,
                        std::string& lastType);
  // Rewrites the CDB file from the loaded PC records; raises nothing.
  void save_cdbs();

 private:
  DIDiviCommon& state_;
  System& system_;
};

}  // namespace tarnova
