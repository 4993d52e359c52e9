// The reference host's file factory (ozo::IFileFactory) over ozo::CreateIOFromFile: the access
// and share bits become the access word of platform/file.h, the mode is passed on. The streams
// it hands out answer ozo::IFileDescriptor with the file's absolute path (HostFileStream).
#ifndef REFHOST_FILES_HOST_FILE_FACTORY_H_
#define REFHOST_FILES_HOST_FILE_FACTORY_H_

#include "host/file_factory.h"
#include "ozo/interface_table.h"

namespace refhost {

class HostFileFactory : public ozo::IFileFactory {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IFileFactory, ozo::IObject, ozo::IFileFactory>>;

  // The open of include/host/file_factory.h.
  ozo::ResultCode CreateFileIO(const char16_t* path, uint32_t access, uint32_t share, uint32_t mode,
                               uint32_t options, ozo::IIO** out) override;
};

}  // namespace refhost

#endif  // REFHOST_FILES_HOST_FILE_FACTORY_H_
