#include "platform/packed_record.h"

#include "common/error.h"

namespace tarnova {

void PackedRecordCodec::FailTooLarge() { throw Error(kOverflow); }

}  // namespace tarnova
