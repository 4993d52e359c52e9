// Packed (gzip) streams: the packed settings file is read through CreateUnsqueezedIo.
#ifndef HOST_PACKED_IO_FACTORY_H_
#define HOST_PACKED_IO_FACTORY_H_

#include <cstdint>

#include "ozo/io.h"
#include "ozo/object.h"

namespace packed_io {

// Largest unpacked size CreateUnsqueezedIo accepts, in bytes.
inline constexpr uint64_t kMaxUnsqueezedSize = 32u << 20;

struct IPackedIOFactory : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x5FD84AFF;

  // Slot 3: a write-only stream that packs what is written to it into `target` (from the
  // target's current position). Flush ends the packed data and flushes the target; writes after
  // it are refused with rcInvalidState. Released without Flush, the packed data stays
  // incomplete (a reader refuses it). Read answers rcNotSupported, and so do Seek and SetSize
  // unless they leave the stream where it is (a seek to the start of a fresh stream does).
  virtual ozo::ResultCode CreateSqueezedIo(ozo::IIO* target, ozo::IIO** out) = 0;
  // Slot 4: packs `source` from its current position to its end into `target` from its
  // current position, and flushes the target.
  virtual ozo::ResultCode Squeeze(ozo::IIO* source, ozo::IIO* target) = 0;
  // Slot 5: unpacks `packed` (read from its current position to its end) into a new read-only
  // stream at position 0 (Write and SetSize answer rcAccessDenied); the new stream keeps no
  // reference to `packed`. All of the packed data is checked here. Failures: rcInvalidArgument
  // (null argument), rcInvalidSignature (not packed data), rcBasesCorrupted (damaged or
  // truncated data, a wrong check sum or length, trailing bytes that are not packed data),
  // rcInvalidSize (more than kMaxUnsqueezedSize unpacked bytes), the stream's own read codes.
  virtual ozo::ResultCode CreateUnsqueezedIo(ozo::IIO* packed, ozo::IIO** out) = 0;

 protected:
  ~IPackedIOFactory() = default;
};

}  // namespace packed_io

#endif  // HOST_PACKED_IO_FACTORY_H_
