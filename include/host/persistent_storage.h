// The host's persistent storage: named nodes (host/storage_node.h) that survive restarts. All
// nodes live in one document under the host's data root; changes stay in memory until Flush,
// which replaces the document atomically.
#ifndef HOST_PERSISTENT_STORAGE_H_
#define HOST_PERSISTENT_STORAGE_H_

#include <cstdint>

#include "host/storage_node.h"
#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace ozo {

// Node names are null-terminated UTF-8 texts, not empty, at most 255 bytes, without control
// characters; others are refused with rcInvalidArgument. Every operation is thread safe. A node
// object of a node that is removed (or dropped by Clear or Revert) answers rcNotFound.
struct IPersistentStorage : IObject {
  static constexpr InterfaceId kId = 0x0EECD30A;

  // Slot 3: adds an empty node `name` and stores it in `out`; rcFound when the name is taken.
  virtual ResultCode AddNode(const char* name, IStorageNode** out) = 0;
  // Slot 4: removes node `name` with its content; rcNotFound when there is none.
  virtual ResultCode RemoveNode(const char* name) = 0;
  // Slot 5: rcOk when node `name` exists, rcFalse when it does not.
  virtual ResultCode HasNode(const char* name) = 0;
  // Slot 6: stores node `name` in `out`; rcNotFound (and null) when there is none.
  virtual ResultCode GetNode(const char* name, IStorageNode** out) = 0;
  // Slot 7: stores the number of nodes.
  virtual ResultCode GetNodeCount(uint32_t* count) = 0;
  // Slot 8: stores the name of node `index` (0-based, in the order the nodes were added);
  // rcInvalidIndex when index >= the count.
  virtual ResultCode GetNodeName(uint32_t index, types::string_t& name) = 0;
  // Slot 9: gives node `from` the name `to`, keeping its content; rcNotFound when there is no
  // node `from`, rcFound when `to` is taken.
  virtual ResultCode RenameNode(const char* from, const char* to) = 0;
  // Slot 10: adds node `to` holding a copy of the content of node `from`; errors as RenameNode.
  virtual ResultCode CopyNode(const char* from, const char* to) = 0;
  // Slot 11: removes every node.
  virtual ResultCode Clear() = 0;
  // Slot 12: rcOk when something changed since the document was read or last flushed, else
  // rcFalse.
  virtual ResultCode IsModified() = 0;
  // Slot 13: drops the changes since the document was read or last flushed by reading it again
  // (an empty storage when there is no document yet). A document that cannot be read leaves
  // the storage as it was and gives the read's code.
  virtual ResultCode Revert() = 0;
  // Slot 14: stores the path of the document (UTF-16).
  virtual ResultCode GetPath(types::wstring_t& path) = 0;
  // Slot 15: writes all nodes to the document atomically (temporary file beside it, flushed to
  // the device, renamed over it, folder flushed), also when nothing changed. A failure leaves
  // the former document as it was and the changes in memory.
  virtual ResultCode Flush() = 0;

 protected:
  ~IPersistentStorage() = default;
};

}  // namespace ozo

#endif  // HOST_PERSISTENT_STORAGE_H_
