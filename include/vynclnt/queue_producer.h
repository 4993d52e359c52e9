// The writing end of one persistent queue of the cloud client.
#ifndef VYNCLNT_QUEUE_PRODUCER_H_
#define VYNCLNT_QUEUE_PRODUCER_H_

#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace ozo {

struct IQueueProducer : IObject {
  static constexpr InterfaceId kId = 0x6B35E2CD;

  // Stores a copy of `data` as the newest item of the queue (the bytes stay the caller's).
  // rcOk: stored durably; rcOutOfSpace: the queue would pass its size limit, nothing stored;
  // rcInvalidArgument: the range is malformed; another negative code: the store failed.
  virtual ResultCode AddData(const types::byte_range_t& data) = 0;

 protected:
  ~IQueueProducer() = default;
};

}  // namespace ozo

#endif  // VYNCLNT_QUEUE_PRODUCER_H_
