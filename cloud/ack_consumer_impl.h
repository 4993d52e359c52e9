// The consumer of one queue: hands items out and keeps their bytes until Ack or Rollback.
#ifndef CLOUD_ACK_CONSUMER_IMPL_H_
#define CLOUD_ACK_CONSUMER_IMPL_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "cloud/queue_store.h"
#include "ozo/interface_table.h"
#include "vynclnt/ack_consumer.h"

namespace cloud {

class AckConsumerImpl : public ozo::IAckConsumer {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IAckConsumer, ozo::IObject, ozo::IAckConsumer>>;

  // A consumer of the queue `queue_id` in `store`.
  AckConsumerImpl(std::shared_ptr<QueueStore> store, int64_t queue_id);
  // Returns the items still handed out to the queue.
  ~AckConsumerImpl();

  ozo::ResultCode GetNext(ozo::types::byte_range_t& item, uint64_t& token) override;
  ozo::ResultCode Ack(uint64_t token) override;
  ozo::ResultCode Rollback(uint64_t token) override;

 private:
  using HandedOut = std::map<uint64_t, QueueItem>;

  // The item handed out under `token`; raises rcNotFound when there is none. The caller holds
  // `mutex_`.
  HandedOut::iterator Find(uint64_t token);

  std::shared_ptr<QueueStore> store_;
  const int64_t queue_id_;
  std::mutex mutex_;
  // Items handed out by this consumer, by token. Every hand-out gets a token of its own, so a
  // token of another consumer or of an earlier hand-out of the same item is refused.
  HandedOut handed_out_;
};

}  // namespace cloud

#endif  // CLOUD_ACK_CONSUMER_IMPL_H_
