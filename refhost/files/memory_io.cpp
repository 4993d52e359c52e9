/*
 * Serves reads out of bytes that never change, so position_ is the only state that moves. Seek may
 * leave it beyond the end, which Read treats as no bytes left. No method lets it exceed what an
 * int64_t can hold, and Seek relies on that when it starts from the current position.
 */
#include "refhost/files/memory_io.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace refhost {

ozo::ResultCode MemoryIO::Read(void* buffer, uint32_t count, uint32_t* read) {
  if ((buffer == nullptr && count != 0) || read == nullptr) {
    return ozo::rcInvalidArgument;
  }
  // Compared first: beyond the end the unsigned subtraction would wrap to a huge number.
  uint64_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
  auto taken = static_cast<uint32_t>(std::min<uint64_t>(available, count));
  // buffer may be null when count is 0, and memcpy must not get a null pointer.
  if (taken != 0) {
    std::memcpy(buffer, bytes_.data() + position_, taken);
  }
  position_ += taken;
  *read = taken;
  return ozo::rcOk;
}

ozo::ResultCode MemoryIO::Write(const void*, uint32_t, uint32_t*) {
  return ozo::rcAccessDenied;
}

ozo::ResultCode MemoryIO::Seek(uint32_t origin, int64_t offset, uint64_t* position) {
  int64_t base = 0;
  switch (origin) {
    case ozo::kSeekFromStart:
      break;
    case ozo::kSeekFromCurrent:
      base = static_cast<int64_t>(position_);
      break;
    case ozo::kSeekFromEnd:
      base = static_cast<int64_t>(bytes_.size());
      break;
    default:
      return ozo::rcInvalidArgument;
  }
  // A positive offset is compared without adding, as the sum could overflow. With 10 bytes, offset
  // -11 from the end gives -1 and is refused; offset 5 gives 15 and is allowed.
  if ((offset < 0 && base + offset < 0) ||
      (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset)) {
    return ozo::rcInvalidArgument;
  }
  position_ = static_cast<uint64_t>(base + offset);
  if (position != nullptr) {
    *position = position_;
  }
  return ozo::rcOk;
}

ozo::ResultCode MemoryIO::GetPosition(uint64_t* position) {
  if (position == nullptr) {
    return ozo::rcInvalidArgument;
  }
  *position = position_;
  return ozo::rcOk;
}

ozo::ResultCode MemoryIO::GetSize(uint64_t* size) {
  if (size == nullptr) {
    return ozo::rcInvalidArgument;
  }
  *size = bytes_.size();
  return ozo::rcOk;
}

ozo::ResultCode MemoryIO::SetSize(uint64_t) {
  return ozo::rcAccessDenied;
}

ozo::ResultCode MemoryIO::Flush() {
  return ozo::rcOk;
}

}  // namespace refhost
