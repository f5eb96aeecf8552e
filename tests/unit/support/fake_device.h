// An in-memory handheld and progress dialog for the tests: host objects that record every call
// made on them, in order, and can be told to fail one of them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/desktop_api.h"

namespace tarnova::testing {

struct FakeField {
  int16_t number = -1;
  std::string data;
};

struct FakeDatabase {
  std::string name;
  std::vector<std::vector<FakeField>> records;  // completed records, in order
  // What RecordCount reports instead of the number of records, when set.
  std::optional<int32_t> reported_count;
};

class FakeDevice {
 public:
  FakeDevice();
  ~FakeDevice();

  // Adds a database with `records` empty records; returns its index.
  size_t AddDatabase(const std::string& name, size_t records = 0);
  FakeDatabase& database(size_t index) { return databases_[index]; }
  const std::vector<FakeDatabase>& databases() const { return databases_; }

  // Every call made on the host objects, e.g. "SetProgress(102, 3, 1)",
  // "SetProgressText(201, Ready to loop through 3 records...)", "GetDatabaseList()",
  // "Name() Tarnova", "NewField()", "SetNumber(4)", "SetData(<n> bytes)", "CompleteRecord()".
  const std::vector<std::string>& calls() const { return calls_; }
  // The calls whose text starts with `prefix`.
  std::vector<std::string> CallsStartingWith(const std::string& prefix) const;

  // The `skip`+1-th later call of `method` (the name before the parenthesis) throws an Error
  // with `status` as its number and "FakeDevice" as its source.
  void FailCall(const std::string& method, int32_t status, int skip = 0);

  // From now on, each record's field list also offers TextFieldAppender, whose call is recorded as
  // "AppendTextField(4, <n> bytes)" (n counting the zero byte it adds).
  void OfferTextFieldAppender() { offers_appender_ = true; }
  bool offers_appender() const { return offers_appender_; }

  // The objects the host passes to Process.
  std::shared_ptr<HostObject> utility() const { return utility_; }
  std::shared_ptr<HostObject> access() const { return access_; }

  // Used by the fake host objects.
  void Record(const std::string& method, const std::string& details);

 private:
  std::vector<FakeDatabase> databases_;
  std::vector<std::string> calls_;
  std::optional<std::string> fail_method_;
  int32_t fail_status_ = 0;
  int fail_skip_ = 0;
  bool offers_appender_ = false;
  std::shared_ptr<HostObject> utility_;
  std::shared_ptr<HostObject> access_;
};

}  // namespace tarnova::testing
