// Makes XML storages (host/storage.h) from files and streams.
#ifndef HOST_XML_STORAGE_FACTORY_H_
#define HOST_XML_STORAGE_FACTORY_H_

#include <cstdint>

#include "host/storage.h"
#include "ozo/io.h"

namespace ozo {

// Flag of CreateXmlStorageFromFile and CreateXmlStorageFromIO: read the existing document.
inline constexpr uint32_t kXmlStorageRead = 1;
// Flag of CreateXmlStorageFromFile and CreateXmlStorageFromIO: an empty storage for writing.
inline constexpr uint32_t kXmlStorageCreate = 0;
// Largest document the factory reads, in bytes; a larger one is refused with rcInvalidSize.
inline constexpr uint64_t kXmlStorageMaxDocument = 32u << 20;

struct IXmlStorageFactory : IObject {
  static constexpr InterfaceId kId = 0x570372FA;

  // Slot 3: an empty storage bound to no file or stream (Commit does nothing; SaveToFile and
  // SaveToIO write it).
  virtual ResultCode CreateXmlStorage(IStorage** out) = 0;
  // Slot 4: a storage over the file at `path` (null-terminated UTF-16). Flag kXmlStorageRead
  // reads the existing file: rcPlatformFileNotFound (and the other open codes) when it cannot
  // be opened, rcInvalidSize when it is larger than kXmlStorageMaxDocument, rcInvalidType when
  // it is not a well-formed XML document with one document element. Flag kXmlStorageCreate
  // makes an empty storage bound to the file, which Commit (the end of each Serialize) writes
  // atomically; the file is not touched before that; rcPlatformPathNotFound when its folder is
  // missing, rcAccessDenied when the path is a folder. rcInvalidArgument for a null or empty
  // path, a null `out` or another flag. `*out` is null on failure.
  virtual ResultCode CreateXmlStorageFromFile(const char16_t* path, uint32_t flag,
                                              IStorage** out) = 0;
  // Slot 5: a storage over `stream`. Flag kXmlStorageRead reads the stream from its current
  // position to its end (failures as for files, and the stream's own codes); the storage keeps
  // no reference to the stream. Flag kXmlStorageCreate makes an empty storage that Commit
  // writes into the stream as SaveToIO does; the storage keeps the stream until it is released.
  virtual ResultCode CreateXmlStorageFromIO(IIO* stream, uint32_t flag, IStorage** out) = 0;

 protected:
  ~IXmlStorageFactory() = default;
};

}  // namespace ozo

#endif  // HOST_XML_STORAGE_FACTORY_H_
