// The persistent queue sender's hand-over: records of persistent streams kept for later sending.
#ifndef VYN_PQUEUE_SENDER_H_
#define VYN_PQUEUE_SENDER_H_

#include <cstdint>

#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace vyn {

struct IPQueueSender : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x3D0B9EFC;

  // Keeps a copy of `data` in memory for the persistent queue of `stream_id`; a later timer
  // cycle (or the final release) stores it in the queue, whose size limit is `size_limit`
  // units of 1024 bytes (0: no limit). With `disable_on_failure` a queue failure disables the
  // stream. rcOk when the record was taken; rcInvalidState once the final release has begun;
  // rcInvalidArgument for a malformed range.
  virtual ozo::ResultCode Send(const ozo::types::wstring_t& stream_id,
                               const ozo::types::byte_range_t& data, bool disable_on_failure,
                               uint32_t size_limit) = 0;

 protected:
  ~IPQueueSender() = default;
};

}  // namespace vyn

#endif  // VYN_PQUEUE_SENDER_H_
