// The producer of one queue: AddData stores items within the producer's size limit.
#ifndef CLOUD_QUEUE_PRODUCER_IMPL_H_
#define CLOUD_QUEUE_PRODUCER_IMPL_H_

#include <cstdint>
#include <memory>
#include <string>

#include "cloud/queue_store.h"
#include "ozo/interface_table.h"
#include "vynclnt/queue_producer.h"

namespace cloud {

class QueueProducerImpl : public ozo::IQueueProducer {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IQueueProducer, ozo::IObject, ozo::IQueueProducer>>;

  // A producer of the queue `queue` of `owner` in `store`, refusing items beyond `size_limit`
  // stored bytes (0: no limit).
  QueueProducerImpl(std::shared_ptr<QueueStore> store, std::string owner, std::string queue,
                    uint32_t size_limit);

  ozo::ResultCode AddData(const ozo::types::byte_range_t& data) override;

 private:
  std::shared_ptr<QueueStore> store_;
  const std::string owner_;
  const std::string queue_;
  const uint32_t size_limit_;
};

}  // namespace cloud

#endif  // CLOUD_QUEUE_PRODUCER_IMPL_H_
