// Asked of a stream: the file behind it. Streams that are not files do not answer it.
#ifndef HOST_FILE_DESCRIPTOR_H_
#define HOST_FILE_DESCRIPTOR_H_

#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace ozo {

struct IFileDescriptor : IObject {
  static constexpr InterfaceId kId = 0x79E672F8;

  // Slot 3: stores the full path of the file in `path`: rcOk; rcInvalidArgument for a null
  // `path`.
  virtual ResultCode GetPath(types::wstring_t* path) = 0;

 protected:
  ~IFileDescriptor() = default;
};

}  // namespace ozo

#endif  // HOST_FILE_DESCRIPTOR_H_
