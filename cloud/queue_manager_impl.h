// The manager of one owner's queues.
#ifndef CLOUD_QUEUE_MANAGER_IMPL_H_
#define CLOUD_QUEUE_MANAGER_IMPL_H_

#include <memory>
#include <string>

#include "cloud/queue_store.h"
#include "ozo/interface_table.h"
#include "vynclnt/queue_manager.h"

namespace cloud {

class QueueManagerImpl : public ozo::IQueueManager {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IQueueManager, ozo::IObject, ozo::IQueueManager>>;

  // A manager of the queues of `owner` in `store`.
  QueueManagerImpl(std::shared_ptr<QueueStore> store, std::string owner);

  ozo::ResultCode RemoveQueue(const char* queue) override;
  ozo::ResultCode EnumerateQueues(ozo::types::vector_t<ozo::types::string_t>& queues) override;

 private:
  std::shared_ptr<QueueStore> store_;
  const std::string owner_;
};

}  // namespace cloud

#endif  // CLOUD_QUEUE_MANAGER_IMPL_H_
