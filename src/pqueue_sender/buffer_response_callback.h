// PQueueSenderImpl::BufferResponseCallbackImpl: turns the answer to one queued item into its
// acknowledgement (the item leaves its queue) or its rollback (it is handed out again later).
// An item whose answer never comes is rolled back when the callback goes away, so every item
// handed out ends in exactly one Ack or one Rollback.
#ifndef PQUEUE_SENDER_BUFFER_RESPONSE_CALLBACK_H_
#define PQUEUE_SENDER_BUFFER_RESPONSE_CALLBACK_H_

#include <cstdint>

#include "pqueue_sender/ack_group.h"
#include "pqueue_sender/pqueue_sender_impl.h"
#include "vynclnt/ack_consumer.h"
#include "vynclnt/response_callback.h"

namespace vyn {

class PQueueSenderImpl::BufferResponseCallbackImpl
    : public ozo::ObjectRootEx<ozo::StoreServiceStrategy>,
      public IResponseBuffCallback {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<IResponseBuffCallback, ozo::IObject, IResponseBuffCallback>>;

  // The callback of the item `token` of `size` bytes handed out by `consumer`; acknowledged
  // bytes are added to `counters`. The callback keeps the consumer, which owns the item,
  // until the item is acknowledged or rolled back.
  BufferResponseCallbackImpl(ozo::IServiceLocator* locator,
                             ozo::ref_ptr<ozo::IAckConsumer> consumer, uint64_t token,
                             uint32_t size, CycleCounters* counters);
  // As above, but an acknowledgement is noted in `acks`, which writes it for the consumer.
  BufferResponseCallbackImpl(ozo::IServiceLocator* locator,
                             ozo::ref_ptr<ozo::IAckConsumer> consumer, uint64_t token,
                             uint32_t size, CycleCounters* counters, AckGroup* acks);
  // Rolls the item back when no answer came.
  ~BufferResponseCallbackImpl();

  // A non-negative result acknowledges the item and counts its bytes; a failure rolls it back.
  void OnResponse(ozo::ResultCode result, const ozo::types::byte_range_t& data) override;

 private:
  ozo::ref_ptr<ozo::IAckConsumer> consumer_;
  uint64_t token_;
  uint32_t size_;
  CycleCounters* counters_;
  AckGroup* acks_ = nullptr;
};

}  // namespace vyn

#endif  // PQUEUE_SENDER_BUFFER_RESPONSE_CALLBACK_H_
