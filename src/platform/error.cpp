/*
 * Gives error numbers their standard texts, builds Error objects from them, and narrows 64-bit
 * values with a range check that reports overflow as such an Error.
 */
#include "platform/error.h"

#include <limits>
#include <utility>

namespace tarnova {

std::string_view StandardDescription(int32_t number) {
  switch (number) {
    case kInvalidProcedureCall:
      return "Invalid procedure call or argument";
    case kOverflow:
      return "Overflow";
    case kOutOfMemory:
      return "Out of memory";
    case kSubscriptOutOfRange:
      return "Subscript out of range";
    case kTypeMismatch:
      return "Type mismatch";
    case kInternalError:
      return "Internal error";
    case kBadFileNameOrNumber:
      return "Bad file name or number";
    case kFileNotFound:
      return "File not found";
    case kFileAlreadyExists:
      return "File already exists";
    case kDiskFull:
      return "Disk full";
    case kPermissionDenied:
      return "Permission denied";
    case kPathFileAccessError:
      return "Path/File access error";
    case kPathNotFound:
      return "Path not found";
    case kObjectNotSet:
      return "Object variable or With block variable not set";
    default:
      return "Application-defined or object-defined error";
  }
}

// Delegating without a source leaves it at the default, kErrorSource; the text is copied into a
// string that the Error owns.
Error::Error(int32_t number) : Error(number, std::string(StandardDescription(number))) {}

Error::Error(int32_t number, std::string description, std::string source)
    : number_(number), description_(std::move(description)), source_(std::move(source)) {}

// Both limits are accepted: 32,767 is returned, 32,768 throws. The test must come before the cast,
// which would turn 65,537 into 1 and hide the excess.
int16_t ToInt16(int64_t value) {
  if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max()) {
    throw Error(kOverflow);
  }
  return static_cast<int16_t>(value);
}

// The same check against the 32-bit limits: 2,147,483,647 passes and 2,147,483,648 throws.
int32_t ToInt32(int64_t value) {
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    throw Error(kOverflow);
  }
  return static_cast<int32_t>(value);
}

}  // namespace tarnova
