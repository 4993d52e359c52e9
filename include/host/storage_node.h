// One node of the host's structured storage: the place a record is serialized into and read
// from by ozo::IStorageSerializer. An XML storage (host/storage.h) is a node, and so is every
// node of the persistent storage (host/persistent_storage.h). A node holds at most one record.
#ifndef HOST_STORAGE_NODE_H_
#define HOST_STORAGE_NODE_H_

#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace ozo {

// Nodes may be used from several threads; each operation is atomic with respect to the others
// on the same storage.
struct IStorageNode : IObject {
  static constexpr InterfaceId kId = 0x2D61F0A7;

  // Slot 3: stores the node's name: the name it was added under in a persistent storage, empty
  // for an XML storage.
  virtual ResultCode GetName(types::string_t& name) = 0;
  // Slot 4: makes what was serialized into the node durable where the node is bound to a file
  // of its own: an XML storage created for writing writes its file atomically (a failure gives
  // the file's code and leaves the former file as it was); every other node answers rcOk (a
  // persistent storage writes at its Flush). The storage serializer calls it at the end of each
  // Serialize and returns its failure.
  virtual ResultCode Commit() = 0;

 protected:
  ~IStorageNode() = default;
};

}  // namespace ozo

#endif  // HOST_STORAGE_NODE_H_
