// Process end to end under Windows: the settings in HKCU, the CDB file and the sync log in a
// real folder, the host's objects behind COM, and the boxes as real windows.

#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "box_watcher.h"
#include "stand_in_device.h"
#include "wine_support.h"

namespace tarnova::wine {
namespace {

constexpr const char* kSettingsKey = "Software\\Ostrowickware\\Tarnova";
// The log's date: "mmm dd, yyyy - hh:mm:ss", the month named in the system's language.
const std::string kLogDate = "[^ ]+ [0-9]{2}, [0-9]{4} - [0-9]{2}:[0-9]{2}:[0-9]{2}";

HRESULT RunTimeError(int number) { return static_cast<HRESULT>(0x800A0000u + number); }

// A record line as the write-back forms it: the key, the title, an empty author group ("~")
// and every other field empty.
std::string RecordLine(const std::string& id, const std::string& status, const std::string& key,
                       const std::string& title) {
  std::string line = id + "," + status + ",\"" + key + "\",\"" + title + "\",\"\",\"~\"";
  for (int field = 0; field < 24; ++field) line += ",\"\"";
  return line;
}

// The 32 device fields of a record holding only a key and a title: every text ends with its
// zero byte.
std::vector<StoredField> DeviceFields(const std::string& key, const std::string& title) {
  std::vector<StoredField> fields;
  for (int16_t number = 0; number < 32; ++number) {
    const std::string text = number == 1 ? key : number == 2 ? title : "";
    fields.push_back({number, text + std::string(1, '\0')});
  }
  return fields;
}

// Older records on the device, which a sync replaces.
StoredDatabase OldTarnova(size_t count) {
  StoredDatabase database{"Tarnova", {}};
  for (size_t i = 0; i < count; ++i) database.records.push_back({DeviceFields("old", "")});
  return database;
}

const std::string kHeader =
    "#RECCNT: 3\r\n#SYNCMODE: FULL\r\n#FLDCNT: 28\r\n#FLDNUM:28 TYPE:S SIZE:0\r\n";
// Three books: one unchanged, one marked changed, one deleted on the PC; not in key order.
const std::string kCdbWithMarks = kHeader + RecordLine("7", "0x0000", "Moby Dick", "Caf\xE9 \x80") +
                                  "\r\n" + RecordLine("3", "0x0004", "Emma", "Emma") + "\r\n" +
                                  RecordLine("9", "0x0002", "Beowulf", "Beowulf") + "\r\n";

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = FreshFolder(::testing::UnitTest::GetInstance()->current_test_info()->name());
    DeleteTree(HKEY_CURRENT_USER, kSettingsKey);
    WriteString(HKEY_CURRENT_USER, kSettingsKey, "data_path", folder_);
    WriteString(HKEY_CURRENT_USER, kSettingsKey, "install_type", "BB");
    WriteWhole(cdb(), kCdbWithMarks);
    device_->databases = {{"Other", {}}, OldTarnova(5)};
    extension_ = CreateExtension();
    ASSERT_TRUE(extension_);
    TakeBoxes();
  }

  void TearDown() override {
    extension_.Reset();
    // The add-in lets go of every host object once its last object is gone.
    EXPECT_EQ(LiveStandIns(), 0);
  }

  HRESULT Process() {
    const ComPtr<IHostUtility> utility = NewHostUtility(device_);
    const ComPtr<IDeviceAccess> access = NewDeviceAccess(device_);
    return extension_->Process(utility.get(), access.get());
  }

  std::string cdb() const { return folder_ + "TarnovaMain.cdb"; }
  std::vector<std::string> Log() const {
    return Lines(ReadWhole(folder_ + "synclog.txt").value_or(""));
  }
  std::vector<std::string> FilesInFolder() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    const HANDLE find = FindFirstFileA((folder_ + "*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        names.push_back(entry.cFileName);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    return names;
  }
  bool DeviceCleared() const {
    for (const std::string& call : device_->calls) {
      if (call.rfind("ClearData", 0) == 0) return true;
    }
    return false;
  }

  std::string folder_;
  std::shared_ptr<Device> device_ = std::make_shared<Device>();
  ComPtr<IRimExtension> extension_;
};

TEST_F(ProcessTest, FullSyncFromACdbWithMarks) {
  ASSERT_EQ(Process(), S_OK);
  EXPECT_TRUE(TakeBoxes().empty());

  // The live books in key order, the text bytes exactly as the CDB file holds them.
  const StoredDatabase& tarnova = device_->databases[1];
  ASSERT_EQ(tarnova.records.size(), 2u);
  EXPECT_EQ(tarnova.records[0].fields, DeviceFields("Emma", "Emma"));
  EXPECT_EQ(tarnova.records[1].fields, DeviceFields("Moby Dick", "Caf\xE9 \x80"));
  EXPECT_TRUE(device_->databases[0].records.empty());

  EXPECT_EQ(device_->calls, (std::vector<std::string>{
                                "SetProgressText(200, Tarnova Synchronization)",
                                "SetProgressText(201, Start of data synchronization...)",
                                "GetDatabaseList",
                                "Count",
                                "_NewEnum",
                                "Name(Other)",
                                "Name(Tarnova)",
                                "GetRecordList(Tarnova, 3)",
                                "RecordCount(Tarnova)",
                                "SetProgressText(201, Clearing existing Tarnova data...)",
                                "ClearDataA(Tarnova)",
                                "ClearDataB(Tarnova)",
                                "GetRecordList(Tarnova, 3)",
                                "SetProgress(102, 2, 1)",
                                "SetProgressText(201, Ready to loop through 2 records...)",
                                "SetProgressText(201, Transferring TarnovaMain (1))",
                                "SetProgress(103, 1, 0)",
                                "SetProgressText(201, Transferring TarnovaMain (2))",
                                "SetProgress(103, 2, 0)",
                            }));

  // The deleted book is gone, the marks are cleared, and the file was replaced whole.
  EXPECT_EQ(ReadWhole(cdb()),
            "#RECCNT: 2\r\n#SYNCMODE: MERGE\r\n#FLDCNT: 28\r\n#FLDNUM:28 TYPE:S SIZE:0\r\n" +
                RecordLine("3", "0x0000", "Emma", "Emma") + "\r\n" +
                RecordLine("7", "0x0000", "Moby Dick", "Caf\xE9 \x80") + "\r\n");
  std::vector<std::string> files = FilesInFolder();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"TarnovaMain.cdb", "synclog.txt"}));

  // The lines that come from Windows (the folders, the local time in the system's language),
  // and the outcome.
  std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 32u);
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4),
            (std::vector<std::string>{"DLL Path = " + DllFolder(), "DLL Version = 5.0.1",
                                      "PC DataPath = " + folder_,
                                      "PC Database = " + folder_ + "TarnovaMain.cdb"}));
  EXPECT_TRUE(std::regex_match(log[4], std::regex("Last sync attempt at: " + kLogDate))) << log[4];
  EXPECT_EQ(std::vector<std::string>(log.begin() + 26, log.begin() + 31),
            (std::vector<std::string>{"     Found 2 records", "     Transfer complete",
                                      "     Deleted 1 records from PC: TarnovaMain",
                                      "     Cleared status in 1 records on PC: TarnovaMain", ""}));
  EXPECT_TRUE(
      std::regex_match(log[31], std::regex("Finished data transfer \\( " + kLogDate + " \\)")))
      << log[31];
}

TEST_F(ProcessTest, AnInstallTypeOtherThanBBSkipsTheRun) {
  struct Case {
    const char* name;
    const char* value;  // null: the value is missing from the key
    const char* shown;
  };
  for (const Case& c : {Case{"lower case", "bb", "bb"}, Case{"trailing blank", "BB ", "BB "},
                        Case{"missing", nullptr, ""}}) {
    SCOPED_TRACE(c.name);
    DeleteTree(HKEY_CURRENT_USER, kSettingsKey);
    WriteString(HKEY_CURRENT_USER, kSettingsKey, "data_path", folder_);
    if (c.value != nullptr) WriteString(HKEY_CURRENT_USER, kSettingsKey, "install_type", c.value);
    device_->calls.clear();

    EXPECT_EQ(Process(), S_OK);
    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[7], std::string("Install type (") + c.shown + ") not Blackberry, skipping sync.");
    EXPECT_EQ(device_->calls.size(), 2u);  // the two progress texts only
    EXPECT_EQ(ReadWhole(cdb()), kCdbWithMarks);
    EXPECT_TRUE(TakeBoxes().empty());
  }
}

TEST_F(ProcessTest, TheCompanionsWindowLocksTheData) {
  const HWND companion = CreateWindowExA(0, "STATIC", "Tarnova Plus", WS_OVERLAPPEDWINDOW, 0, 0,
                                         200, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(companion, nullptr);
  const HRESULT status = Process();
  DestroyWindow(companion);

  EXPECT_EQ(status, S_OK);
  EXPECT_EQ(TakeBoxes(),
            (std::vector<Box>{{"Tarnova Database Locked",
                               "Database already open. Please close the Tarnova PC companion "
                               "software and try again",
                               "none"}}));
  const std::vector<std::string> log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "PC companion running, data file locked, cannot sync");
  EXPECT_FALSE(DeviceCleared());
  EXPECT_EQ(device_->databases[1].records.size(), 5u);
  EXPECT_EQ(ReadWhole(cdb()), kCdbWithMarks);
}

// A failing host call: its status in the box, in the log line and returned to the host, with
// the host's own description and source.
TEST_F(ProcessTest, AFailingHostCallEndsTheRunWithItsStatus) {
  constexpr HRESULT kRefused = static_cast<HRESULT>(0x80040A01);
  device_->fault = Fault{"ClearDataA", kRefused, "The device refused to clear the database",
                         "StandIn.DeviceDatabase"};

  EXPECT_EQ(Process(), kRefused);
  const ErrorText error = TakeErrorInfo();
  EXPECT_EQ(error.description, "The device refused to clear the database");
  EXPECT_EQ(error.source, "StandIn.DeviceDatabase");

  const std::string message = "Encountered an error during synchronization: (" +
                              std::to_string(kRefused) +
                              ") - The device refused to clear the database";
  EXPECT_EQ(TakeBoxes(), (std::vector<Box>{{"Data Synchronization Error", message, "stop"}}));
  const std::vector<std::string> log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(std::regex_match(
      log.back(),
      std::regex(std::regex_replace(message, std::regex("[().]"), "\\$&") +
                 " \\(Last DLL Err = [0-9]+; Err Source = StandIn\\.DeviceDatabase\\)")))
      << log.back();
  // The device is left as the failure found it; the PC file is untouched.
  EXPECT_EQ(device_->databases[1].records.size(), 5u);
  EXPECT_EQ(ReadWhole(cdb()), kCdbWithMarks);
}

// Without error information from the host the status still reaches the box, with the system's
// text for it and the interface as the source.
TEST_F(ProcessTest, AFailingHostCallWithoutErrorInformation) {
  device_->fault = Fault{"GetDatabaseList", E_ACCESSDENIED, "", ""};

  EXPECT_EQ(Process(), E_ACCESSDENIED);
  EXPECT_EQ(TakeErrorInfo().source, "DeviceAccess");
  const std::vector<Box> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  const std::string prefix = "Encountered an error during synchronization: (-2147024891) - ";
  EXPECT_EQ(boxes[0].text.rfind(prefix, 0), 0u) << boxes[0].text;
  EXPECT_GT(boxes[0].text.size(), prefix.size());
  const std::vector<std::string> log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.back().find("; Err Source = DeviceAccess)"), std::string::npos) << log.back();
}

// Missing host objects, or objects that are not what the host should pass, fail the run with
// the run-time error a Basic client would get; nothing crashes and nothing is touched.
TEST_F(ProcessTest, MissingOrWrongHostObjectsFailTheRun) {
  const ComPtr<IHostUtility> utility = NewHostUtility(device_);
  const ComPtr<IDeviceAccess> access = NewDeviceAccess(device_);
  struct Case {
    const char* name;
    IDispatch* utility;
    IDispatch* access;
    int number;
    const char* description;
  };
  const char* kNotSet = "Object variable or With block variable not set";
  for (const Case& c :
       {Case{"no utility", nullptr, access.get(), 91, kNotSet},
        Case{"no device access", utility.get(), nullptr, 91, kNotSet},
        Case{"neither", nullptr, nullptr, 91, kNotSet},
        Case{"a utility for the device", utility.get(), utility.get(), 13, "Type mismatch"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(extension_->Process(c.utility, c.access), RunTimeError(c.number));
    EXPECT_EQ(TakeErrorInfo().description, c.description);
    EXPECT_EQ(TakeBoxes(), (std::vector<Box>{{"Data Synchronization Error",
                                              "Encountered an error during synchronization: (" +
                                                  std::to_string(c.number) + ") - " + c.description,
                                              "stop"}}));
    EXPECT_FALSE(DeviceCleared());
    EXPECT_EQ(ReadWhole(cdb()), kCdbWithMarks);
  }
}

// Another program holding the CDB file without sharing it: the loader reports the failure in
// its own box and the run ends there, before the device is looked at.
TEST_F(ProcessTest, ACdbFileHeldByAnotherProgramAbandonsTheLoad) {
  const HANDLE holder =
      CreateFileA(cdb().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  const HRESULT status = Process();
  CloseHandle(holder);

  EXPECT_EQ(status, RunTimeError(70));
  const std::vector<Box> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].title, "Error");
  EXPECT_EQ(boxes[0].icon, "none");
  const std::string opening =
      "An error occurred while loading data source 1.\r\n\r\nErrorCode =  70 (Permission denied: " +
      cdb();
  EXPECT_EQ(boxes[0].text.rfind(opening, 0), 0u) << boxes[0].text;
  EXPECT_NE(boxes[0].text.find("\r\n\r\nFilename = " + cdb() + "\r\n"), std::string::npos)
      << boxes[0].text;
  const std::vector<std::string> log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "About to load CDB data...");
  EXPECT_EQ(device_->calls.size(), 2u);  // the two progress texts only
  EXPECT_EQ(ReadWhole(cdb()), kCdbWithMarks);
}

// A data_path shorter than four characters selects Tarnova in the user's documents, made when
// missing; a longer one is used as it stands, without a separator added.
TEST_F(ProcessTest, TheDataFolderComesFromTheSettingOrTheDocuments) {
  char documents[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, documents), S_OK);
  const std::string in_documents = std::string(documents) + "\\Tarnova\\";
  struct Case {
    const char* name;
    std::string data_path;
    std::string log;
  };
  const Case cases[] = {
      {"empty", "", in_documents + "synclog.txt"},
      {"three characters", "C:\\", in_documents + "synclog.txt"},
      {"no trailing separator", folder_ + "x", folder_ + "xsynclog.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeleteFileA((in_documents + "synclog.txt").c_str());
    RemoveDirectoryA(in_documents.c_str());
    WriteString(HKEY_CURRENT_USER, kSettingsKey, "data_path", c.data_path);
    WriteString(HKEY_CURRENT_USER, kSettingsKey, "install_type", "na");
    EXPECT_EQ(Process(), S_OK);
    const std::vector<std::string> log = Lines(ReadWhole(c.log).value_or(""));
    ASSERT_EQ(log.size(), 8u);
    EXPECT_EQ(log[2], "PC DataPath = " + c.log.substr(0, c.log.size() - 11));
  }
}

// A data folder that cannot be made fails before the log is open: the box shows that failure,
// and the host gets the failure of the log line that could not be written.
TEST_F(ProcessTest, ADataFolderThatCannotBeMadeFailsBeforeTheLog) {
  WriteString(HKEY_CURRENT_USER, kSettingsKey, "data_path", folder_ + "absent\\deeper\\");
  EXPECT_EQ(Process(), RunTimeError(52));
  const std::vector<Box> boxes = TakeBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text.rfind("Encountered an error during synchronization: (76) - Path not "
                                "found: " +
                                    folder_ + "absent\\deeper",
                                0),
            0u)
      << boxes[0].text;
  EXPECT_EQ(boxes[0].icon, "stop");
  EXPECT_FALSE(DeviceCleared());
}

// After a run the host may report its own error; the line goes to the end of that run's log.
TEST_F(ProcessTest, GetErrorStringAfterARunAddsItsLine) {
  WriteString(HKEY_CURRENT_USER, kSettingsKey, "install_type", "na");
  ASSERT_EQ(Process(), S_OK);
  const size_t lines = Log().size();

  TestBstr empty;
  EXPECT_EQ(extension_->GetErrorString(-5, empty.out()), S_OK);
  EXPECT_EQ(TakeBoxes(),
            (std::vector<Box>{{"Data Synchronization Error",
                               "Encountered a problem during synchronization", "stop"}}));
  const std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), lines + 1);
  EXPECT_EQ(log.back(), "Encountered an error during synchronization: (-5) - ");
  EXPECT_EQ(empty.str(), "");
}

}  // namespace
}  // namespace tarnova::wine
