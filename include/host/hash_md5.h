// The host's MD5 of a byte stream.
#ifndef HOST_HASH_MD5_H_
#define HOST_HASH_MD5_H_

#include <cstdint>

#include "ozo/io.h"
#include "ozo/object.h"

namespace ozo {

// Flag of IHashMD5::CalculateMD5: hash the whole stream from position 0 (without it, from the
// current position to the end).
inline constexpr uint32_t kMd5WholeStream = 0x1;

// Size of an MD5 digest in bytes.
inline constexpr uint32_t kMd5Size = 16;

struct IHashMD5 : IObject {
  static constexpr InterfaceId kId = 0x9156751B;

  // Stores the MD5 of `stream` (read to its end; see kMd5WholeStream) in the 16 bytes at
  // `digest`. The stream's position is the same afterwards. A null argument or an unknown flag
  // gives rcInvalidArgument; a failing stream operation gives its code, `digest` untouched.
  virtual ResultCode CalculateMD5(IIO* stream, uint32_t flags, uint8_t* digest) = 0;

 protected:
  ~IHashMD5() = default;
};

}  // namespace ozo

#endif  // HOST_HASH_MD5_H_
