// The reading end of one persistent queue: items are handed out, then acknowledged or rolled back.
//
// An item handed out by GetNext stays in the queue, hidden from every consumer, until its token
// is acknowledged (the item is deleted) or rolled back (it is handed out again, in its original
// age order). Items still handed out when their consumer is released return to the queue, and
// so do all of them after a restart of the cloud client. Ack, Rollback and GetNext may be called
// from any thread, also concurrently on one consumer.
#ifndef VYNCLNT_ACK_CONSUMER_H_
#define VYNCLNT_ACK_CONSUMER_H_

#include <cstdint>

#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace ozo {

struct IAckConsumer : IObject {
  static constexpr InterfaceId kId = 0x152A241E;

  // Hands out the oldest item not handed out. rcOk: `item` covers its bytes and `token` (never
  // 0) names it; the bytes belong to the consumer and stay valid until that token is acknowledged
  // or rolled back or the consumer is released. rcFalse: the queue holds no item to hand out
  // (`item` empty, `token` 0). rcNotFound: the queue was removed. Other negative codes: failure.
  virtual ResultCode GetNext(types::byte_range_t& item, uint64_t& token) = 0;
  // Deletes the item of `token` from the queue: rcOk; rcNotFound when this consumer has no item
  // handed out under `token` (unknown, already acknowledged or rolled back).
  virtual ResultCode Ack(uint64_t token) = 0;
  // Returns the item of `token` to the queue, to be handed out again: rcOk; rcNotFound as Ack.
  virtual ResultCode Rollback(uint64_t token) = 0;

 protected:
  ~IAckConsumer() = default;
};

}  // namespace ozo

#endif  // VYNCLNT_ACK_CONSUMER_H_
