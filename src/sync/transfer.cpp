#include "sync/transfer.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pcdb/data_source.h"
#include "platform/error.h"
#include "platform/text_field_appender.h"
#include "records/recordset.h"

namespace tarnova {
namespace {

constexpr const char* kLiveRecords = "STATUS <> '0x0002'";
constexpr const char* kKeyOrder = "Key ASC";

// SetDeviceField() with the buffer the data is formed in given by the caller, which keeps it
// from field to field.
void SetDeviceFieldIn(std::string& data, DeviceFieldList& fields, int16_t fldNum,
                      std::string_view fldValue) {
  // The device takes text as ANSI bytes ended by a zero byte; ours already are ANSI bytes. The
  // host copies them. The buffer only grows, so that forming the data is a copy and no more.
  const size_t size = fldValue.size();
  if (data.size() <= size) data.resize(size + 1);
  // An empty value may have no bytes at all, which memcpy must not be given.
  if (size > 0) std::memcpy(data.data(), fldValue.data(), size);
  data[size] = '\0';
  std::shared_ptr<DeviceField> field = fields.NewField();
  Require(field).SetNumber(fldNum);
  field->SetData(std::string_view(data.data(), size + 1));
}

// A record's fields added one by one: in one call each where the host offers it, else through
// SetDeviceField's three calls with the data formed in `data`.
class FieldAdder {
 public:
  FieldAdder(std::string& data, DeviceFieldList& fields)
      : data_(data), fields_(fields), direct_(dynamic_cast<TextFieldAppender*>(&fields)) {}

  void Add(int16_t fldNum, std::string_view fldValue) {
    if (direct_ != nullptr) {
      direct_->AppendTextField(fldNum, fldValue);
    } else {
      SetDeviceFieldIn(data_, fields_, fldNum, fldValue);
    }
  }

 private:
  std::string& data_;
  DeviceFieldList& fields_;
  TextFieldAppender* direct_;
};

}  // namespace

void SetDeviceField(const std::shared_ptr<DeviceFieldList>& oFields, int16_t fldNum,
                    std::string_view fldValue) {
  thread_local std::string data;
  SetDeviceFieldIn(data, Require(oFields), fldNum, fldValue);
}

int32_t CountRecordsToSend(DIDiviCommon& state) {
  Recordset& records = PcRecords(state);
  records.SetFilter(kLiveRecords);
  return records.RecordCount();
}

int32_t TransferRecords(DIDiviCommon& state, const std::string& dbName, int16_t firstFld,
                        int16_t lastFld) {
  Recordset& records = PcRecords(state);
  records.SetFilter(kLiveRecords);
  records.SetSort(kKeyOrder);
  int32_t running = 0;

  const int32_t count = records.RecordCount();
  HostUtility& progress = Require(state.pRimUtil);
  progress.SetProgress(kProgressRange, count, 1);
  progress.SetProgressText(kProgressStatus,
                           "Ready to loop through " + std::to_string(count) + " records...");
  state.Log.WriteLine("     Found " + std::to_string(count) + " records");

  if (records.RecordCount() < 1) {
    state.Log.WriteLine("     No records were returned using the query: " + records.Filter() +
                        ", " + records.Sort());
    return 0;
  }

  // Column i of `columns` feeds device field firstFld + i; the names are looked up once, not
  // once per record.
  std::vector<int> columns;
  columns.reserve(static_cast<size_t>(lastFld > 0 ? lastFld + 1 : 1));
  columns.push_back(-1);
  columns.push_back(records.ColumnIndex("Key"));
  for (int i = 2; i <= lastFld; ++i) {
    columns.push_back(records.ColumnIndex(state.FieldMap.Cell(i - 1, 1)));
  }
  const int last = lastFld < 1 ? 1 : lastFld;
  // The device's field numbers run from firstFld + 1 to firstFld + last: when the last fits,
  // every one does, and only otherwise is each checked as its field is added.
  const bool numbers_fit = static_cast<int64_t>(firstFld) + last <= INT16_MAX;
  std::vector<std::optional<std::string_view>> values(columns.size() - 1);

  // The status line, and each field's data, are formed in buffers kept from record to record.
  const std::string transferring = "Transferring " + dbName + " (";
  std::string status;
  std::string data;
  records.MoveFirst();
  do {
    running = ToInt32(static_cast<int64_t>(running) + 1);
    state.oMyRecord = Require(state.oMyRecords).NewRecord();
    state.oMyFields = Require(state.oMyRecord).GetFieldList();
    FieldAdder fields(data, Require(state.oMyFields));
    fields.Add(firstFld, "");
    records.Values(std::span(columns).subspan(1), values);
    for (int i = 1; i <= last; ++i) {
      const int64_t number = static_cast<int64_t>(firstFld) + i;
      fields.Add(numbers_fit ? static_cast<int16_t>(number) : ToInt16(number),
                 values[static_cast<size_t>(i - 1)].value_or(std::string_view()));
    }
    state.oMyRecord->CompleteRecord();
    state.oMyRecord.reset();
    char number[16];
    const auto digits = std::to_chars(number, number + sizeof number, running);
    status.assign(transferring);
    status.append(number, digits.ptr);
    status.push_back(')');
    progress.SetProgressText(kProgressStatus, status);
    progress.SetProgress(kProgressPosition, running, 0);
    records.MoveNext();
  } while (!records.Eof());

  state.Log.WriteLine("     Transfer complete");
  return running;
}

}  // namespace tarnova
