// IIO: a byte stream with a 64-bit size that can be read, written and positioned.
#ifndef OZO_IO_H_
#define OZO_IO_H_

#include <cstdint>

#include "ozo/object.h"

namespace ozo {

// Origins of IIO::Seek.
inline constexpr uint32_t kSeekFromStart = 0;
inline constexpr uint32_t kSeekFromCurrent = 1;
inline constexpr uint32_t kSeekFromEnd = 2;

struct IIO : IObject {
  static constexpr InterfaceId kId = 0x0000000A;

  // Reads up to `count` bytes; `*read` receives the count (fewer, or 0, at the end).
  virtual ResultCode Read(void* buffer, uint32_t count, uint32_t* read) = 0;
  // Writes `count` bytes; `*written` receives the count.
  virtual ResultCode Write(const void* buffer, uint32_t count, uint32_t* written) = 0;
  // Moves the position by `offset` from `origin` (kSeekFrom…); `position` (may be null)
  // receives the new position. Another origin: rcInvalidArgument, nothing moves.
  virtual ResultCode Seek(uint32_t origin, int64_t offset, uint64_t* position) = 0;
  // The current position.
  virtual ResultCode GetPosition(uint64_t* position) = 0;
  // The size in bytes.
  virtual ResultCode GetSize(uint64_t* size) = 0;
  // Cuts or extends the stream to `size` bytes; the position is left at the new end.
  virtual ResultCode SetSize(uint64_t size) = 0;
  // Writes buffered data through to the medium.
  virtual ResultCode Flush() = 0;

 protected:
  ~IIO() = default;
};

}  // namespace ozo

#endif  // OZO_IO_H_
