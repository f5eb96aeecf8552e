// Process end to end under Windows: the settings in HKCU, the CDB file and the sync log in a
// real folder, the host's objects behind COM, and the boxes as real windows.

#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "box_watcher.h"
#include "common/module_state.h"
#include "extension/didivi_tarnova.h"
#include "platform/error.h"
#include "platform/system.h"
#include "sync_fixture.h"
#include "win32/host_adapters.h"
#include "win32/win32_system.h"

namespace tarnova::wine {
namespace {

class ProcessTest : public SyncFixture {
 protected:
  // The folder's files in order: none left behind by the write-back.
  std::vector<std::string> SortedFiles() const {
    std::vector<std::string> files = FilesInFolder();
    std::sort(files.begin(), files.end());
    return files;
  }
};

// The Win32 System with a sync log on a volume that fills up: the append that holds `full_at`
// fails with Disk full, and so does every later one. The boxes are kept, not shown.
class FillingLogSystem : public SystemWrapper {
 public:
  FillingLogSystem(System* target, std::string full_at)
      : SystemWrapper(target), full_at_(std::move(full_at)) {}

  std::unique_ptr<WritableFile> OpenWritten(const std::string& path, WriteMode mode) override {
    std::unique_ptr<WritableFile> file = SystemWrapper::OpenWritten(path, mode);
    if (path.size() < 11 || path.compare(path.size() - 11, 11, "synclog.txt") != 0) return file;
    return std::make_unique<FillingFile>(std::move(file), path, full_at_, full_);
  }
  void ShowMessageBox(const std::string&, const std::string& text, BoxIcon) override {
    boxes.push_back(text);
  }

  std::vector<std::string> boxes;

 private:
  class FillingFile : public WritableFile {
   public:
    FillingFile(std::unique_ptr<WritableFile> file, std::string path, const std::string& full_at,
                bool& full)
        : file_(std::move(file)), path_(std::move(path)), full_at_(full_at), full_(full) {}
    void Append(std::string_view data) override {
      if (data.find(full_at_) != std::string_view::npos) full_ = true;
      if (full_) throw Error(kDiskFull, "Disk full: " + path_);
      file_->Append(data);
    }
    void Flush() override { file_->Flush(); }
    void Close() override { file_->Close(); }

   private:
    std::unique_ptr<WritableFile> file_;
    std::string path_;
    const std::string& full_at_;
    bool& full_;
  };

  std::string full_at_;
  bool full_ = false;
};

// On Windows' own files: the byte-order mark and a line that its book cannot hold survive the
// write-back (read again where the load found it), only its status cleared.
TEST_F(ProcessTest, AHandEditedCollectionKeepsItsMarkAndItsLines) {
  const std::string mark = "\xEF\xBB\xBF";
  std::string edited = RecordLine("3", "0x0004", "Emma", "Emma");
  edited.replace(edited.find("\"~\""), 3, "\"Austen~~Bronte~\"");  // an author after an empty one
  const std::string plain = RecordLine("7", "0x0000", "Moby Dick", "Moby Dick");
  WriteWhole(cdb(),
             mark + CdbFile({plain, RecordLine("9", "0x0002", "Gone", "Gone"), edited}, "MERGE"));
  ASSERT_EQ(Process(), S_OK);
  EXPECT_TRUE(TakeBoxes().empty());
  std::string cleared = edited;
  cleared.replace(2, 6, "0x0000");
  EXPECT_EQ(ReadWhole(cdb()), mark + CdbFile({cleared, plain}, "MERGE"));
  EXPECT_EQ(device_->databases[1].records.size(), 2u);
}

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
  EXPECT_EQ(ReadWhole(cdb()), CdbFile({RecordLine("3", "0x0000", "Emma", "Emma"),
                                       RecordLine("7", "0x0000", "Moby Dick", "Caf\xE9 \x80")},
                                      "MERGE"));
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

// A viewer opened on the log during the run sees each step's line as soon as it is written.
TEST_F(ProcessTest, TheLogIsInTheFileWhileTheRunGoesOn) {
  struct Point {
    std::string call;  // the host call at which the log is read
    std::string last_line;
  };
  const Point points[] = {
      {"GetDatabaseList", "Total PC rec count = 3"},
      {"ClearDataA(Tarnova)", "Clearing existing device data..."},
      {"SetProgress(103, 2, 0)", "     Found 2 records"},
  };
  std::vector<std::string> seen;
  device_->on_call = [&](const std::string& call) {
    for (const Point& point : points) {
      if (call == point.call) {
        const std::vector<std::string> log = Log();
        seen.push_back(log.empty() ? "(empty)" : log.back());
      }
    }
  };
  ASSERT_EQ(Process(), S_OK);
  device_->on_call = nullptr;
  ASSERT_EQ(seen.size(), std::size(points));
  for (size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(seen[i], points[i].last_line) << points[i].call;
}

// A log that cannot be written fails the run at that line: nothing after it changes the
// device or the PC file. The error handler's own line cannot be written either, so the host
// gets the failure; the box has shown it.
TEST_F(ProcessTest, AFailingLogWriteEndsTheRunAtThatLine) {
  struct Case {
    std::string full_at;
    bool device_cleared;
    std::string last_line;  // the last one that reached the file
  };
  const Case cases[] = {
      {"Clearing existing device data...", false, "Starting data transfer..."},
      {"     Transfer complete", true, "     Found 2 records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full_at);
    WriteWhole(cdb(), kCdbWithMarks);
    device_->databases = {{"Other", {}}, OldTarnova(5)};
    device_->calls.clear();
    const std::unique_ptr<System> windows = win32::NewWin32System(nullptr);
    FillingLogSystem system(windows.get(), c.full_at);
    DIDiviCommon state;
    DIDiviTarnova extension(state, system);
    const ComPtr<IHostUtility> utility = NewHostUtility(device_);
    const ComPtr<IDeviceAccess> access = NewDeviceAccess(device_);

    int32_t number = 0;
    try {
      extension.Process(win32::WrapUtility(utility.get()), win32::WrapDeviceAccess(access.get()));
    } catch (const Error& failure) {
      number = failure.number();
    }
    EXPECT_EQ(number, kDiskFull);
    EXPECT_EQ(system.boxes,
              (std::vector<std::string>{"Encountered an error during synchronization: (61) - "
                                        "Disk full: " +
                                        folder_ + "synclog.txt"}));
    EXPECT_EQ(DeviceCleared(), c.device_cleared);
    EXPECT_EQ(ReadWhole(cdb()), kCdbWithMarks);
    EXPECT_EQ(SortedFiles(), (std::vector<std::string>{"TarnovaMain.cdb", "synclog.txt"}));
    const std::vector<std::string> log = Log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.last_line);
  }
}

// A collection that may not be written keeps its content and its marks (the device has the
// new data, so the next run repeats the commit); the log says why.
TEST_F(ProcessTest, ACdbThatMayNotBeWrittenKeepsItsMarks) {
  struct Case {
    const char* name;
    DWORD attributes;
    // Another program opens it once the device is cleared, sharing it so; nullopt: nobody.
    std::optional<DWORD> held_sharing;
    std::string reason;
  };
  const std::string denied = "Permission denied: " + cdb() + " (";
  const Case cases[] = {
      {"read-only", FILE_ATTRIBUTE_READONLY, std::nullopt, denied + "read-only)"},
      {"held, others may read", FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, denied},
      // Writable in place, but not to be replaced: the temporary file is made and removed.
      {"held, others may read and write", FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE,
       denied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetFileAttributesA(cdb().c_str(), FILE_ATTRIBUTE_NORMAL);
    WriteWhole(cdb(), kCdbWithMarks);
    ASSERT_TRUE(SetFileAttributesA(cdb().c_str(), c.attributes));
    const DWORD attributes = GetFileAttributesA(cdb().c_str());
    device_->databases = {{"Other", {}}, OldTarnova(5)};
    HANDLE holder = INVALID_HANDLE_VALUE;
    device_->on_call = [&](const std::string& call) {
      if (c.held_sharing && call == "ClearDataA(Tarnova)") {
        holder = CreateFileA(cdb().c_str(), GENERIC_READ, *c.held_sharing, nullptr, OPEN_EXISTING,
                             0, nullptr);
      }
    };
    const HRESULT status = Process();
    device_->on_call = nullptr;
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);

    EXPECT_EQ(status, S_OK);
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_EQ(device_->databases[1].records.size(), 2u);
    EXPECT_EQ(ReadWhole(cdb()), kCdbWithMarks);
    EXPECT_EQ(GetFileAttributesA(cdb().c_str()), attributes);
    EXPECT_EQ(SortedFiles(), (std::vector<std::string>{"TarnovaMain.cdb", "synclog.txt"}));
    const std::vector<std::string> log = Log();
    ASSERT_GE(log.size(), 3u);
    const std::string& line = log[log.size() - 3];
    EXPECT_EQ(line.rfind("     Could not write the PC database: " + c.reason, 0), 0u) << line;
  }
  SetFileAttributesA(cdb().c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A file of the user's at the name that temporary files once had is nobody's temporary file.
TEST_F(ProcessTest, AUsersFileAtTheOldTemporaryNameIsLeftAlone) {
  WriteWhole(cdb() + ".tmp", "the user's own");
  ASSERT_EQ(Process(), S_OK);
  EXPECT_EQ(ReadWhole(cdb() + ".tmp"), "the user's own");
  EXPECT_NE(ReadWhole(cdb()), kCdbWithMarks);
  EXPECT_EQ(SortedFiles(),
            (std::vector<std::string>{"TarnovaMain.cdb", "TarnovaMain.cdb.tmp", "synclog.txt"}));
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
    const std::vector<std::string> log = CrLfLines(ReadWhole(c.log).value_or(""));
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
