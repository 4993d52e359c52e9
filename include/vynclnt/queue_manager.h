// Lists and removes the persistent queues of one owner.
#ifndef VYNCLNT_QUEUE_MANAGER_H_
#define VYNCLNT_QUEUE_MANAGER_H_

#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace ozo {

struct IQueueManager : IObject {
  static constexpr InterfaceId kId = 0xDD8254A1;

  // Deletes the queue `queue` of the manager's owner with all its items: rcOk; rcFalse when the
  // owner has no such queue; rcInvalidArgument or rcInvalidSize for a bad name.
  virtual ResultCode RemoveQueue(const char* queue) = 0;
  // Replaces the contents of `queues` with the names of the owner's queues, sorted bytewise;
  // the names are allocated with the allocator of `queues`.
  virtual ResultCode EnumerateQueues(types::vector_t<types::string_t>& queues) = 0;

 protected:
  ~IQueueManager() = default;
};

}  // namespace ozo

#endif  // VYNCLNT_QUEUE_MANAGER_H_
