/*
 * Removes and lists the queues of one owner, fixed at construction, in the shared QueueStore.
 * Failures inside the store or the name check come back as result codes through ozo::Boundary.
 */
#include "cloud/queue_manager_impl.h"

#include <string>
#include <utility>
#include <vector>

#include "cloud/queue_result.h"

namespace cloud {

QueueManagerImpl::QueueManagerImpl(std::shared_ptr<QueueStore> store, std::string owner)
    : store_(std::move(store)), owner_(std::move(owner)) {}

ozo::ResultCode QueueManagerImpl::RemoveQueue(const char* queue) {
  return ozo::Boundary(QueueFailure(store_->tracer(), "QueueManagerImpl::RemoveQueue"), [&] {
    return store_->RemoveQueue(owner_, CheckQueueName(queue, "queue")) ? ozo::rcOk : ozo::rcFalse;
  });
}

ozo::ResultCode QueueManagerImpl::EnumerateQueues(
    ozo::types::vector_t<ozo::types::string_t>& queues) {
  // Done outside the boundary, so old entries are gone whatever happens next.
  queues.clear();
  ozo::ResultCode rc =
      ozo::Boundary(QueueFailure(store_->tracer(), "QueueManagerImpl::EnumerateQueues"), [&] {
        std::vector<std::string> names = store_->ListQueues(owner_);
        // Built from the list's own allocator, so the characters of long names come from the same
        // source as the list.
        ozo::types::Allocator<char> allocator(queues.get_allocator());
        queues.reserve(names.size());
        for (const std::string& name : names) {
          queues.emplace_back(name.data(), name.size(), allocator);
        }
      });
  if (ozo::Failed(rc)) {
    // A failure halfway through the loop must not leave a partial list.
    queues.clear();
  }
  return rc;
}

}  // namespace cloud
