// The reference host's packed streams (packed_io::IPackedIOFactory) over zlib's gzip format, so
// that `zcat vyn_helper.xms` shows the XML. Unpacking reads and checks all of the packed data at
// once (several gzip members in a row are one stream, as for gzip itself) and keeps the result
// in memory, bounded by packed_io::kMaxUnsqueezedSize; a larger result (a "gzip bomb") is
// refused without unpacking further.
#ifndef REFHOST_FILES_HOST_PACKED_IO_H_
#define REFHOST_FILES_HOST_PACKED_IO_H_

#include "host/packed_io_factory.h"
#include "ozo/interface_table.h"

namespace refhost {

class HostPackedIOFactory : public packed_io::IPackedIOFactory {
 public:
  using Interfaces = ozo::Interfaces<
      ozo::Entry<packed_io::IPackedIOFactory, ozo::IObject, packed_io::IPackedIOFactory>>;

  // Most bytes unpacked (packed_io::kMaxUnsqueezedSize unless a test asks for less).
  explicit HostPackedIOFactory(uint64_t max_unsqueezed = packed_io::kMaxUnsqueezedSize)
      : max_unsqueezed_(max_unsqueezed) {}

  // The factory operations (include/host/packed_io_factory.h).
  ozo::ResultCode CreateSqueezedIo(ozo::IIO* target, ozo::IIO** out) override;
  ozo::ResultCode Squeeze(ozo::IIO* source, ozo::IIO* target) override;
  ozo::ResultCode CreateUnsqueezedIo(ozo::IIO* packed, ozo::IIO** out) override;

 private:
  const uint64_t max_unsqueezed_;
};

}  // namespace refhost

#endif  // REFHOST_FILES_HOST_PACKED_IO_H_
