// Writing the live PC records to the device database's record list (state.oMyRecords).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/module_state.h"
#include "platform/desktop_api.h"

namespace tarnova {

// Every PC record not marked deleted, in ascending "Key" order, as one new device record each:
// field firstFld empty, firstFld + 1 the key, firstFld + i (i = 2 to lastFld) the column of
// field-map row i - 1; each field in one call where the field list offers TextFieldAppender, else
// as SetDeviceField adds it. Reports progress through state.pRimUtil and logs its steps. Failures
// are thrown; records completed before a failure stay on the device. Returns how many records were
// written.
int32_t TransferRecords(DIDiviCommon& state, const std::string& dbName, int16_t firstFld,
                        int16_t lastFld);

// How many records TransferRecords would send: the PC records not marked deleted. Leaves that
// selection as the record set's filter.
int32_t CountRecordsToSend(DIDiviCommon& state);

// Adds field fldNum to oFields with the bytes of fldValue and one zero byte.
void SetDeviceField(const std::shared_ptr<DeviceFieldList>& oFields, int16_t fldNum,
                    std::string_view fldValue);

}  // namespace tarnova
