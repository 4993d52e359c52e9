// The host's file factory: files opened as streams (ozo::IIO). Registered under the second
// GetService word ozo::kFileFactoryServiceWord.
#ifndef HOST_FILE_FACTORY_H_
#define HOST_FILE_FACTORY_H_

#include <cstdint>

#include "ozo/io.h"
#include "ozo/object.h"

namespace ozo {

// Bits of the access and share arguments of IFileFactory::CreateFileIO.
inline constexpr uint32_t kFileRead = 0x1;
inline constexpr uint32_t kFileWrite = 0x2;
inline constexpr uint32_t kFileDelete = 0x4;  // share only: others may delete the file
// Bit of the options argument: the stream starts at the end of the file instead of its start.
inline constexpr uint32_t kFileAtEnd = 0x1;

struct IFileFactory : IObject {
  static constexpr InterfaceId kId = 0x5E5D84C0;

  // Slot 3: opens the file at `path` (null-terminated UTF-16) as a stream at its start.
  // `access`: kFileRead and/or kFileWrite (not 0); `share`: what other opens may do meanwhile,
  // kFileRead, kFileWrite, kFileDelete; `mode`: the open mode of ozo::CreateIOFromFile (1 create
  // always, 2 create new, 3 open always, 4 open existing, 5 truncate existing); `options`: 0 or
  // kFileAtEnd. (path, 1, 1, 4, 0) reads an existing file from its start and lets others read
  // it. Other bits, another mode, a null or empty path: rcInvalidArgument. Open failures give
  // the codes of ozo::CreateIOFromFile (rcPlatformFileNotFound, rcPlatformSharingViolation, …).
  virtual ResultCode CreateFileIO(const char16_t* path, uint32_t access, uint32_t share,
                                  uint32_t mode, uint32_t options, IIO** out) = 0;

 protected:
  ~IFileFactory() = default;
};

}  // namespace ozo

#endif  // HOST_FILE_FACTORY_H_
