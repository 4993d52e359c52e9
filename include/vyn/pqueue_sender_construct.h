// Settings of the persistent queue sender that its creator may change.
#ifndef VYN_PQUEUE_SENDER_CONSTRUCT_H_
#define VYN_PQUEUE_SENDER_CONSTRUCT_H_

#include <cstdint>

#include "ozo/object.h"

namespace vyn {

struct IPQueueSenderConstruct : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x282F0E8A;

  // Sets the delay in milliseconds of the next cycle after a cycle that could not send
  // (600000 at first): rcOk.
  virtual ozo::ResultCode SetSendPeriod(const uint32_t& period_ms) = 0;

 protected:
  ~IPQueueSenderConstruct() = default;
};

}  // namespace vyn

#endif  // VYN_PQUEUE_SENDER_CONSTRUCT_H_
