#include "cloud/queue_manager_impl.h"

#include <string>
#include <utility>
#include <vector>

#include "cloud/queue_result.h"

namespace cloud {

QueueManagerImpl::QueueManagerImpl(std::shared_ptr<QueueStore> store, std::string owner)
    : store_(std::move(store)), owner_(std::move(owner)) {}

ozo::ResultCode QueueManagerImpl::RemoveQueue(const char* queue) {
  try {
    return store_->RemoveQueue(owner_, CheckQueueName(queue, "queue")) ? ozo::rcOk : ozo::rcFalse;
  } catch (...) {
    return ResultFromQueueException(store_->tracer(), "QueueManagerImpl::RemoveQueue");
  }
}

ozo::ResultCode QueueManagerImpl::EnumerateQueues(
    ozo::types::vector_t<ozo::types::string_t>& queues) {
  try {
    queues.clear();
    std::vector<std::string> names = store_->ListQueues(owner_);
    ozo::types::Allocator<char> allocator(queues.get_allocator());
    queues.reserve(names.size());
    for (const std::string& name : names) {
      queues.emplace_back(name.data(), name.size(), allocator);
    }
    return ozo::rcOk;
  } catch (...) {
    queues.clear();
    return ResultFromQueueException(store_->tracer(), "QueueManagerImpl::EnumerateQueues");
  }
}

}  // namespace cloud
