// Host objects that fail or misbehave in every step of a run: each ends in the add-in's error
// handler, with the failure in the box, in the log's last line and in what Process returns, and
// the host goes on.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "box_watcher.h"
#include "sync_fixture.h"

namespace tarnova::wine {
namespace {

const char* const kNotSet = "Object variable or With block variable not set";

// The error handler's line: the box's text, then the last system error and the source.
bool IsErrorLine(const std::string& line, const std::string& message, const std::string& source) {
  const std::string opening = message + " (Last DLL Err = ";
  const std::string closing = "; Err Source = " + source + ")";
  if (line.size() <= opening.size() + closing.size() || line.rfind(opening, 0) != 0 ||
      line.compare(line.size() - closing.size(), closing.size(), closing) != 0) {
    return false;
  }
  const std::string code =
      line.substr(opening.size(), line.size() - opening.size() - closing.size());
  return std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class HostFaults : public SyncFixture {
 protected:
  // Back to the state of SetUp: the CDB file with its marks, the device with its five records.
  void Restore() {
    WriteWhole(cdb(), kCdbWithMarks);
    device_->databases = {{"Other", {}}, OldTarnova(5)};
    device_->calls.clear();
    device_->fault.reset();
    device_->withheld.clear();
  }

  // The run ended in the error handler: one box, the error line last in the log, the log
  // closed, and the PC file as it was.
  void ExpectHandled(int32_t number, const std::string& description, const std::string& source) {
    const std::string message = "Encountered an error during synchronization: (" +
                                std::to_string(number) + ") - " + description;
    EXPECT_EQ(TakeBoxes(), (std::vector<Box>{{"Data Synchronization Error", message, "stop"}}));
    const std::vector<std::string> log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_TRUE(IsErrorLine(log.back(), message, source)) << log.back();
    // Nobody holds the log: it opens without sharing.
    const HANDLE held = CreateFileA((folder_ + "synclog.txt").c_str(), GENERIC_READ, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(held, INVALID_HANDLE_VALUE);
    CloseHandle(held);
    EXPECT_EQ(ReadWhole(cdb()), kCdbWithMarks);
  }
};

// Each host call of a run fails in turn, with and without error information of its own. Its
// status is returned to the host and shown; without the host's description the system's text
// stands in, and the failing interface is the source. The device keeps what was written
// before the failure.
TEST_F(HostFaults, EachFailingHostCallEndsTheRunWithItsStatus) {
  struct Case {
    const char* call;
    size_t after;         // successful calls of that name before the one that fails
    const char* source;   // when the host gives no error information: the failing interface
    size_t records_left;  // in the device database afterwards
  };
  const Case cases[] = {
      {"SetProgressText", 0, "HostUtility", 5},  // the dialog's title
      {"GetDatabaseList", 0, "DeviceAccess", 5},
      {"Count", 0, "DeviceDatabaseList", 5},
      {"_NewEnum", 0, "DeviceDatabaseList", 5},
      {"Next", 0, "DeviceDatabaseList", 5},
      {"Name", 0, "DeviceDatabase", 5},
      {"GetRecordList", 0, "DeviceDatabase", 5},  // before the decision
      {"RecordCount", 0, "DeviceDatabase", 5},
      {"SetProgressText", 2, "HostUtility", 5},  // "Clearing existing Tarnova data..."
      {"ClearDataA", 0, "DeviceDatabase", 5},
      {"ClearDataB", 0, "DeviceDatabase", 0},
      {"GetRecordList", 1, "DeviceDatabase", 0},  // after the clearing
      {"SetProgress", 0, "HostUtility", 0},
      {"NewRecord", 0, "DeviceRecordList", 0},
      {"GetFieldList", 0, "DeviceRecord", 0},
      {"NewField", 0, "DeviceFieldList", 0},
      {"SetNumber", 0, "DeviceField", 0},
      {"SetData", 0, "DeviceField", 0},
      {"CompleteRecord", 0, "DeviceRecord", 0},
      {"SetData", 40, "DeviceField", 1},  // in the second record, the first one stored
      {"CompleteRecord", 1, "DeviceRecord", 1},
      {"SetProgress", 1, "HostUtility", 1},  // the position after the first record
  };
  uint32_t next_status = 0x80040A00;
  for (const Case& c : cases) {
    for (const bool with_information : {true, false}) {
      SCOPED_TRACE(std::string(c.call) + " after " + std::to_string(c.after) +
                   (with_information ? ", with error information" : ", without"));
      Restore();
      const HRESULT status = static_cast<HRESULT>(next_status++);
      device_->fault = with_information
                           ? Fault{c.call, status, std::string("The host refused ") + c.call,
                                   "StandIn.Host", c.after}
                           : Fault{c.call, status, "", "", c.after};

      EXPECT_EQ(Process(), status);
      EXPECT_FALSE(device_->fault) << "the failing call was never made";
      const ErrorText error = TakeErrorInfo();
      if (with_information) {
        EXPECT_EQ(error.description, std::string("The host refused ") + c.call);
        EXPECT_EQ(error.source, "StandIn.Host");
      } else {
        EXPECT_FALSE(error.description.empty());
        EXPECT_EQ(error.source, c.source);
      }
      ExpectHandled(status, error.description, error.source);
      EXPECT_EQ(device_->databases[1].records.size(), c.records_left);
      EXPECT_TRUE(device_->databases[0].records.empty());
    }
  }
}

// Process given no objects, or objects that do not offer the interface it asks for: the run
// fails with the run-time error a Basic client would get, and the device is not touched.
TEST_F(HostFaults, ArgumentsThatAreNotTheHostObjectsFailTheRun) {
  const ComPtr<IHostUtility> utility = NewHostUtility(device_);
  const ComPtr<IDeviceAccess> access = NewDeviceAccess(device_);
  struct Case {
    const char* name;
    IDispatch* utility;
    IDispatch* access;
    int number;
    const char* description;
  };
  const Case cases[] = {
      {"no utility", nullptr, access.get(), 91, kNotSet},
      {"no device access", utility.get(), nullptr, 91, kNotSet},
      {"neither", nullptr, nullptr, 91, kNotSet},
      {"a utility without HostUtility", access.get(), access.get(), 91, kNotSet},
      {"device access without DeviceAccess", utility.get(), utility.get(), 13, "Type mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extension_->Process(c.utility, c.access), RunTimeError(c.number));
    EXPECT_EQ(TakeErrorInfo().description, c.description);
    ExpectHandled(c.number, c.description, "TarnovaDIDivi");
    EXPECT_FALSE(DeviceCleared());
    EXPECT_EQ(device_->databases[1].records.size(), 5u);
  }
}

// A host that answers with the wrong things: a database list element that is not a database,
// or success without the object asked for.
TEST_F(HostFaults, AHostThatHandsOutTheWrongThingsFailsTheRun) {
  struct Case {
    const char* name;
    ListElement first_element;  // what the list hands out for "Other", ahead of "Tarnova"
    const char* withheld;
    int number;
    std::string description;
    const char* source;
    size_t records_left;
  };
  const Case cases[] = {
      {"an element without DeviceDatabase", ListElement::kOtherObject, "", 13, "Type mismatch",
       "TarnovaDIDivi", 5},
      {"an element that is no object", ListElement::kNoObject, "", 13, "Type mismatch",
       "TarnovaDIDivi", 5},
      {"no database list", ListElement::kDatabase, "GetDatabaseList", 91,
       "DeviceAccess returned no object", "DeviceAccess", 5},
      {"no enumerator", ListElement::kDatabase, "_NewEnum", 13,
       "The database list cannot be walked", "DeviceDatabaseList", 5},
      {"no record list", ListElement::kDatabase, "GetRecordList", 91,
       "DeviceDatabase returned no object", "DeviceDatabase", 5},
      {"no record", ListElement::kDatabase, "NewRecord", 91, "DeviceRecordList returned no object",
       "DeviceRecordList", 0},
      {"no field list", ListElement::kDatabase, "GetFieldList", 91,
       "DeviceRecord returned no object", "DeviceRecord", 0},
      {"no field", ListElement::kDatabase, "NewField", 91, "DeviceFieldList returned no object",
       "DeviceFieldList", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restore();
    device_->databases[0].element = c.first_element;
    device_->withheld = c.withheld;

    EXPECT_EQ(Process(), RunTimeError(c.number));
    const ErrorText error = TakeErrorInfo();
    EXPECT_EQ(error.description, c.description);
    EXPECT_EQ(error.source, c.source);
    ExpectHandled(c.number, c.description, c.source);
    EXPECT_EQ(device_->databases[1].records.size(), c.records_left);
  }
}

}  // namespace
}  // namespace tarnova::wine
