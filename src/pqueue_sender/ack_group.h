// The acknowledgements of one queue's items in a send cycle: noted on the answering threads and
// written by the cycle's thread, those that arrived together in one group of the queue factory
// (one transaction), or one by one when the factory offers no groups.
#ifndef PQUEUE_SENDER_ACK_GROUP_H_
#define PQUEUE_SENDER_ACK_GROUP_H_

#include <cstdint>
#include <vector>

#include "host/service_locator.h"
#include "ozo/ref_ptr.h"
#include "platform/critical_section.h"
#include "vynclnt/ack_consumer.h"
#include "vynclnt/queue_group.h"

namespace vyn {

class AckGroup {
 public:
  // Acknowledgements of items of `consumer`, written in groups of `group` (which may be null);
  // failures are traced through `locator`.
  AckGroup(ozo::IServiceLocator* locator, ozo::ref_ptr<ozo::IAckConsumer> consumer,
           ozo::ref_ptr<ozo::IQueueGroup> group);
  // Writes what is still noted.
  ~AckGroup();
  AckGroup(const AckGroup&) = delete;
  AckGroup& operator=(const AckGroup&) = delete;

  // Notes the acknowledgement of `token` (any thread); raises when it cannot be noted.
  void Add(uint64_t token);
  // Acknowledges every noted token (the cycle's thread). When the group fails, its items stay
  // in their queue and are handed out again later.
  void Flush() noexcept;

 private:
  ozo::IServiceLocator* locator_;
  ozo::ref_ptr<ozo::IAckConsumer> consumer_;
  ozo::ref_ptr<ozo::IQueueGroup> group_;
  platform::CriticalSection lock_;  // guards noted_
  std::vector<uint64_t> noted_;
};

}  // namespace vyn

#endif  // PQUEUE_SENDER_ACK_GROUP_H_
