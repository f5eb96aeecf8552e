// The one failure type of the add-in: a run-time error with a number, a description and a
// source, as the sync run's error handler shows them.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

namespace tarnova {

// The classic Basic run-time error numbers, which support staff know.
enum ErrorNumber : int32_t {
  kInvalidProcedureCall = 5,  // "Invalid procedure call or argument"
  kOverflow = 6,              // "Overflow"
  kOutOfMemory = 7,           // "Out of memory"
  kSubscriptOutOfRange = 9,   // "Subscript out of range"
  kTypeMismatch = 13,         // "Type mismatch"
  kInternalError = 51,        // "Internal error"
  kBadFileNameOrNumber = 52,  // "Bad file name or number"
  kFileNotFound = 53,         // "File not found"
  kFileAlreadyExists = 58,    // "File already exists"
  kDiskFull = 61,             // "Disk full"
  kPermissionDenied = 70,     // "Permission denied"
  kPathFileAccessError = 75,  // "Path/File access error"
  kPathNotFound = 76,         // "Path not found"
  kObjectNotSet = 91,         // "Object variable or With block variable not set"
};

// The source named by our own failures.
inline constexpr const char* kErrorSource = "TarnovaDIDivi";

// The standard text of one of the numbers above; "Application-defined or object-defined error"
// for any other number.
std::string_view StandardDescription(int32_t number);

class Error : public std::exception {
 public:
  // Our own failure with its standard description.
  explicit Error(int32_t number);
  Error(int32_t number, std::string description, std::string source = kErrorSource);

  int32_t number() const { return number_; }
  const std::string& description() const { return description_; }
  const std::string& source() const { return source_; }
  const char* what() const noexcept override { return description_.c_str(); }

  // The failure this one followed from, when it is a follow-on: the error handler failed while
  // reporting `cause` (its log line could not be written). Null otherwise. The DLL reports the
  // follow-on, as the host it serves expects; a host may name the cause as well.
  const Error* cause() const { return cause_.get(); }
  void set_cause(const Error& cause) { cause_ = std::make_shared<const Error>(cause); }

 private:
  int32_t number_;
  std::string description_;
  std::string source_;
  std::shared_ptr<const Error> cause_;
};

// The object `object` points to; throws Error(kObjectNotSet) when it points to none, as Basic
// does for an object variable that was never set.
template <class Pointer>
auto& Require(const Pointer& object) {
  if (!object) throw Error(kObjectNotSet);
  return *object;
}

// The checked conversion to a 16-bit count: throws Error(kOverflow) outside -32,768..32,767.
int16_t ToInt16(int64_t value);

// The checked conversion to a 32-bit number: throws Error(kOverflow) outside its range.
int32_t ToInt32(int64_t value);

}  // namespace tarnova
