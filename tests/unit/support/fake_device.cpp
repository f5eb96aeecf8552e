/*
 * Plays the handheld and the progress dialog in memory. A caller walks from the access object
 * through the database list, an enumerator, a database, a record list and a record to its field
 * list, and each step makes a new object holding a raw pointer to the one FakeDevice, which must
 * outlive them. Their calls go through FakeDevice::Record before they change anything, so a call
 * told to fail throws and leaves the data as it was. Fields gather in a vector shared by a record
 * and its field lists, and reach the database when CompleteRecord copies them there.
 */
#include "support/fake_device.h"

#include "platform/error.h"
#include "platform/text_field_appender.h"

namespace tarnova::testing {
namespace {

class FakeUtility : public HostUtility {
 public:
  explicit FakeUtility(FakeDevice* device) : device_(device) {}
  void SetProgress(int32_t code, int32_t first, int32_t second) override {
    device_->Record("SetProgress", std::to_string(code) + ", " + std::to_string(first) + ", " +
                                       std::to_string(second));
  }
  void SetProgressText(int32_t code, const std::string& text) override {
    device_->Record("SetProgressText", std::to_string(code) + ", " + text);
  }

 private:
  FakeDevice* device_;
};

// Finds its field by vector and index, since a later NewField can reallocate the vector and would
// leave a pointer to the element dangling. The vector is borrowed: the record or one of its field
// lists must still be alive when a setter runs.
class FakeFieldObject : public DeviceField {
 public:
  FakeFieldObject(FakeDevice* device, std::vector<FakeField>* record, size_t index)
      : device_(device), record_(record), index_(index) {}
  void SetNumber(int16_t number) override {
    device_->Record("SetNumber", std::to_string(number));
    (*record_)[index_].number = number;
  }
  void SetData(std::string_view bytes) override {
    device_->Record("SetData", std::to_string(bytes.size()) + " bytes");
    (*record_)[index_].data.assign(bytes);
  }

 private:
  FakeDevice* device_;
  std::vector<FakeField>* record_;
  size_t index_;
};

class FakeFieldList : public DeviceFieldList {
 public:
  FakeFieldList(FakeDevice* device, std::shared_ptr<std::vector<FakeField>> record)
      : device_(device), record_(std::move(record)) {}
  std::shared_ptr<DeviceField> NewField() override {
    device_->Record("NewField", "");
    // The field exists from here on, with number -1 and no data until the setters run;
    // CompleteRecord copies it even if they never do.
    record_->emplace_back();
    return std::make_shared<FakeFieldObject>(device_, record_.get(), record_->size() - 1);
  }

 private:
  FakeDevice* device_;
  std::shared_ptr<std::vector<FakeField>> record_;
};

// Keeps its own pointer to the shared vector because the base's is private. The base is
// initialised first and takes a copy of `record`, so moving it into record_ afterwards is fine.
class FakeAppendingFieldList : public FakeFieldList, public TextFieldAppender {
 public:
  FakeAppendingFieldList(FakeDevice* device, std::shared_ptr<std::vector<FakeField>> record)
      : FakeFieldList(device, record), device_(device), record_(std::move(record)) {}
  void AppendTextField(int16_t number, std::string_view text) override {
    device_->Record("AppendTextField",
                    std::to_string(number) + ", " + std::to_string(text.size() + 1) + " bytes");
    // The zero byte becomes part of the data: the text "abc" is stored as 4 bytes.
    record_->push_back({number, std::string(text) + '\0'});
  }

 private:
  FakeDevice* device_;
  std::shared_ptr<std::vector<FakeField>> record_;
};

// Holds the database's index rather than its address, because AddDatabase can reallocate the
// vector of databases.
class FakeRecord : public DeviceRecord {
 public:
  FakeRecord(FakeDevice* device, size_t database)
      : device_(device), database_(database), fields_(std::make_shared<std::vector<FakeField>>()) {}
  std::shared_ptr<DeviceFieldList> GetFieldList() override {
    device_->Record("GetFieldList", "");
    // Asked at each call, so the offer can start in the middle of a test. Lists from repeated
    // calls on one record add to the same fields.
    if (device_->offers_appender()) {
      return std::make_shared<FakeAppendingFieldList>(device_, fields_);
    }
    return std::make_shared<FakeFieldList>(device_, fields_);
  }
  int32_t CompleteRecord() override {
    device_->Record("CompleteRecord", "");
    // Stores a copy: setters called later do not reach the completed record, and a second call
    // adds another record.
    device_->database(database_).records.push_back(*fields_);
    return 0;
  }

 private:
  FakeDevice* device_;
  size_t database_;
  std::shared_ptr<std::vector<FakeField>> fields_;
};

class FakeRecordList : public DeviceRecordList {
 public:
  FakeRecordList(FakeDevice* device, size_t database) : device_(device), database_(database) {}
  std::shared_ptr<DeviceRecord> NewRecord() override {
    device_->Record("NewRecord", "");
    return std::make_shared<FakeRecord>(device_, database_);
  }

 private:
  FakeDevice* device_;
  size_t database_;
};

class FakeDatabaseObject : public DeviceDatabase {
 public:
  FakeDatabaseObject(FakeDevice* device, size_t index) : device_(device), index_(index) {}
  int32_t RecordCount() override {
    const FakeDatabase& db = device_->database(index_);
    const int32_t count = db.reported_count.value_or(static_cast<int32_t>(db.records.size()));
    device_->Record("RecordCount", std::to_string(count));
    return count;
  }
  std::string Name() override {
    device_->Record("Name", device_->database(index_).name);
    return device_->database(index_).name;
  }
  std::shared_ptr<DeviceRecordList> GetRecordList(int32_t which) override {
    // The number is recorded but selects nothing; new records go to the same database whatever it
    // is.
    device_->Record("GetRecordList", std::to_string(which));
    return std::make_shared<FakeRecordList>(device_, index_);
  }
  void ClearDataB() override {
    device_->Record("ClearDataB", "");
    FakeDatabase& db = device_->database(index_);
    db.records.clear();
    // Without this, RecordCount would go on reporting the preset count for an emptied database.
    db.reported_count.reset();
  }
  void ClearDataA() override { device_->Record("ClearDataA", ""); }

 private:
  FakeDevice* device_;
  size_t index_;
};

class FakeEnumerator : public DeviceDatabaseEnumerator {
 public:
  explicit FakeEnumerator(FakeDevice* device) : device_(device) {}
  std::shared_ptr<HostObject> Next() override {
    device_->Record("Next", "");
    // The size is read anew at each call, so a database added during the walk is still reached.
    if (next_ >= device_->databases().size()) return nullptr;
    return std::make_shared<FakeDatabaseObject>(device_, next_++);
  }

 private:
  FakeDevice* device_;
  size_t next_ = 0;
};

class FakeDatabaseList : public DeviceDatabaseList {
 public:
  explicit FakeDatabaseList(FakeDevice* device) : device_(device) {}
  int32_t Count() override {
    device_->Record("Count", std::to_string(device_->databases().size()));
    return static_cast<int32_t>(device_->databases().size());
  }
  std::unique_ptr<DeviceDatabaseEnumerator> Enumerate() override {
    device_->Record("Enumerate", "");
    return std::make_unique<FakeEnumerator>(device_);
  }

 private:
  FakeDevice* device_;
};

class FakeAccess : public DeviceAccess {
 public:
  explicit FakeAccess(FakeDevice* device) : device_(device) {}
  std::shared_ptr<DeviceDatabaseList> GetDatabaseList() override {
    device_->Record("GetDatabaseList", "");
    return std::make_shared<FakeDatabaseList>(device_);
  }

 private:
  FakeDevice* device_;
};

}  // namespace

// Both objects receive `this` before construction has ended, so their constructors may store the
// pointer but not call through it.
FakeDevice::FakeDevice()
    : utility_(std::make_shared<FakeUtility>(this)), access_(std::make_shared<FakeAccess>(this)) {}

FakeDevice::~FakeDevice() = default;

size_t FakeDevice::AddDatabase(const std::string& name, size_t records) {
  FakeDatabase db;
  db.name = name;
  db.records.resize(records);
  databases_.push_back(std::move(db));
  return databases_.size() - 1;
}

// Matches the recorded text, not the method name: "SetProgress" also finds the SetProgressText
// calls, while "SetProgress(" does not.
std::vector<std::string> FakeDevice::CallsStartingWith(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& call : calls_) {
    if (call.compare(0, prefix.size(), prefix) == 0) found.push_back(call);
  }
  return found;
}

// There is one pending failure at a time; a second FailCall replaces the first.
void FakeDevice::FailCall(const std::string& method, int32_t status, int skip) {
  fail_method_ = method;
  fail_status_ = status;
  fail_skip_ = skip;
}

void FakeDevice::Record(const std::string& method, const std::string& details) {
  // Listed before the failure check, so a call that throws still appears in calls().
  calls_.push_back(method + "(" + details + ")");
  if (fail_method_ && *fail_method_ == method) {
    // With a skip of 1, the first matching call finds 1 and lowers it to 0; the second finds 0 and
    // throws. Clearing the method first makes the failure happen once, so a retry goes through.
    if (fail_skip_-- == 0) {
      fail_method_.reset();
      throw Error(fail_status_, "The host call " + method + " failed", "FakeDevice");
    }
  }
}

}  // namespace tarnova::testing
