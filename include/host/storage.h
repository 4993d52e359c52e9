// An XML storage: one XML document that holds one record, made by ozo::IXmlStorageFactory. Its
// node (IStorageNode) is the document itself: the record is the document element.
#ifndef HOST_STORAGE_H_
#define HOST_STORAGE_H_

#include "host/storage_node.h"
#include "ozo/io.h"

namespace ozo {

struct IStorage : IStorageNode {
  static constexpr InterfaceId kId = 0x6C0B3E59;

  // Slot 5: writes the document to the file at `path` (null-terminated UTF-16) atomically: a
  // temporary file beside it, flushed to the device, renamed over the target, and the folder
  // flushed. A failure leaves a former file at `path` as it was. rcInvalidArgument for a null
  // or empty path; rcNotFound when the storage holds no record.
  virtual ResultCode SaveToFile(const char16_t* path) = 0;
  // Slot 6: writes the document into `stream` from its start and cuts the stream after it.
  // rcInvalidArgument for a null stream; rcNotFound when the storage holds no record.
  virtual ResultCode SaveToIO(IIO* stream) = 0;

 protected:
  ~IStorage() = default;
};

}  // namespace ozo

#endif  // HOST_STORAGE_H_
