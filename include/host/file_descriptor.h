// The file behind a stream: asked of a stream (ozo::IIO) by QueryInterface. The reference host's
// file streams answer it; a stream that is not a file (memory, packed data) does not.
#ifndef HOST_FILE_DESCRIPTOR_H_
#define HOST_FILE_DESCRIPTOR_H_

#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace ozo {

struct IFileDescriptor : IObject {
  static constexpr InterfaceId kId = 0x79E672F8;

  // Slot 3: stores the full (absolute) path of the file behind the stream in `*path`, with
  // `*path`'s allocator: rcOk; rcInvalidArgument for a null `path` (then nothing is written).
  virtual ResultCode GetPath(types::wstring_t* path) = 0;

 protected:
  ~IFileDescriptor() = default;
};

}  // namespace ozo

#endif  // HOST_FILE_DESCRIPTOR_H_
