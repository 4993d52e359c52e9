// Group commit of the persistent queues: the writes of many AddData and Ack calls in one
// transaction, so that a batch of items costs one commit instead of one per item.
//
// The queue factory answers this interface by QueryInterface. A group belongs to the thread
// that begins it and covers every AddData and Ack that thread makes on the factory's producers
// and consumers until CommitGroup or CancelGroup. While it is open, queue calls of other threads
// that write or read the database wait for its end, so their own promises stay as they are.
// Inside a group, AddData's rcOk means the item is in the group: it is stored durably (and can
// be handed out) once CommitGroup answers rcOk. A removal of a queue is refused inside a group.
#ifndef VYNCLNT_QUEUE_GROUP_H_
#define VYNCLNT_QUEUE_GROUP_H_

#include "ozo/object.h"

namespace ozo {

struct IQueueGroup : IObject {
  static constexpr InterfaceId kId = 0x4E1B7C93;

  // Opens a group on the calling thread: rcOk; rcInvalidState when this thread has one open.
  virtual ResultCode BeginGroup() = 0;
  // Commits the group of the calling thread. rcOk: every item added in it is stored durably and
  // every item acknowledged in it is deleted. A failure: nothing of the group is kept, its added
  // items are not in their queues and its acknowledged items will be handed out again.
  // rcInvalidState when the thread has no group open.
  virtual ResultCode CommitGroup() = 0;
  // Drops the group of the calling thread as a failed CommitGroup does: rcOk; rcFalse when the
  // thread has no group open.
  virtual ResultCode CancelGroup() = 0;

 protected:
  ~IQueueGroup() = default;
};

}  // namespace ozo

#endif  // VYNCLNT_QUEUE_GROUP_H_
