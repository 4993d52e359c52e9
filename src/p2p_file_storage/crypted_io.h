// CryptedIO: a read-only IIO over another IIO that combines every byte it reads by XOR with the
// byte of a repeating key chosen by the byte's position in the stream. The same read scrambles
// plain bytes and unscrambles scrambled ones, so the P2P storage writes a cache file by reading
// the given file through a CryptedIO, and reads the object back by reading the cache file
// through one (with the same key: see p2p_file_storage/cache_key.h).
//
// The byte at stream position p is combined with key byte p mod L (L the key length), however
// the reads are split, for 64-bit positions. The key position follows the inner stream's
// position from creation (where the inner stream must stand at 0) and from every Seek; callers
// that received the inner stream at another position seek before they read.
//
// Lifecycle: created over a freshly opened stream, positioned, read, released; the last
// reference releases the inner stream. One user at a time, like the file stream.
#ifndef P2P_FILE_STORAGE_CRYPTED_IO_H_
#define P2P_FILE_STORAGE_CRYPTED_IO_H_

#include <cstdint>

#include "host/service_locator.h"
#include "ozo/interface_table.h"
#include "ozo/io.h"
#include "ozo/ref_ptr.h"
#include "ozo/rtl/objbase.h"
#include "p2p_file_storage/cache_key.h"

namespace vyn {

class CryptedIO : public ozo::ObjectRootEx<ozo::NoServiceStrategy>, public ozo::IIO {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::IIO, ozo::IObject, ozo::IIO>>;

  // A stream over `inner` (a reference of its own) with `key`, key position 0.
  CryptedIO(ozo::ref_ptr<ozo::IIO> inner, CacheKey key);

  // Reads through the inner stream and transforms, in place, the bytes it reports read. A null
  // `read` is refused with rcInvalidArgument; a failure is returned untransformed.
  ozo::ResultCode Read(void* buffer, uint32_t count, uint32_t* read) noexcept override;
  // rcNotImplemented: the stream only reads.
  ozo::ResultCode Write(const void* buffer, uint32_t count, uint32_t* written) noexcept override;
  // Seeks the inner stream; on success the key position follows the new position.
  ozo::ResultCode Seek(uint32_t origin, int64_t offset, uint64_t* position) noexcept override;
  // The inner stream's position.
  ozo::ResultCode GetPosition(uint64_t* position) noexcept override;
  // The inner stream's size.
  ozo::ResultCode GetSize(uint64_t* size) noexcept override;
  // rcNotImplemented: the stream only reads.
  ozo::ResultCode SetSize(uint64_t size) noexcept override;
  // rcNotImplemented: the stream only reads.
  ozo::ResultCode Flush() noexcept override;

 private:
  // Combines `count` bytes read at the key position with the key, advancing the key position.
  void Transform(uint8_t* bytes, uint32_t count) noexcept;

  const ozo::ref_ptr<ozo::IIO> inner_;
  const CacheKey key_;
  // Index into the key of the byte for the next byte read; always below the key length.
  uint32_t keyPosition_ = 0;
};

// Creates a CryptedIO over `inner` with `key` into `*out` (the caller owns that reference). A
// failure of the creation is returned as the construction guard gives it, traced through
// `locator` when it is not null; `*out` is then left untouched. A null `inner` or `out` gives
// rcInvalidArgument.
ozo::ResultCode CreateCryptedIO(ozo::IServiceLocator* locator, ozo::IIO* inner, const CacheKey& key,
                                ozo::IIO** out);

}  // namespace vyn

#endif  // P2P_FILE_STORAGE_CRYPTED_IO_H_
