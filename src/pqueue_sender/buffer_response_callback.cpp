/*
 * Settles one handed-out item at most once by using the consumer reference as its open flag: the
 * first answer that settles it clears the reference, and a later answer or the destructor then
 * finds nothing to do.
 */
#include "pqueue_sender/buffer_response_callback.h"

#include <utility>

#include "ozo/boundary.h"

namespace vyn {

PQueueSenderImpl::BufferResponseCallbackImpl::BufferResponseCallbackImpl(
    ozo::IServiceLocator* locator, ozo::ref_ptr<ozo::IAckConsumer> consumer, uint64_t token,
    uint32_t size, CycleCounters* counters)
    : ObjectRootEx(locator),
      consumer_(std::move(consumer)),
      token_(token),
      size_(size),
      counters_(counters) {}

PQueueSenderImpl::BufferResponseCallbackImpl::BufferResponseCallbackImpl(
    ozo::IServiceLocator* locator, ozo::ref_ptr<ozo::IAckConsumer> consumer, uint64_t token,
    uint32_t size, CycleCounters* counters, AckGroup* acks)
    : BufferResponseCallbackImpl(locator, std::move(consumer), token, size, counters) {
  acks_ = acks;
}

PQueueSenderImpl::BufferResponseCallbackImpl::~BufferResponseCallbackImpl() {
  if (consumer_) {
    consumer_->Rollback(token_);
  }
}

void PQueueSenderImpl::BufferResponseCallbackImpl::OnResponse(
    ozo::ResultCode result, const ozo::types::byte_range_t& /*data*/) {
  ozo::Boundary(Locator(), "BufferResponseCallbackImpl::OnResponse", [&] {
    if (!consumer_) {
      return;
    }
    if (ozo::Succeeded(result)) {
      // With a group the item is only noted here and written later by the cycle's thread, yet its
      // bytes count as acknowledged at once.
      if (acks_ != nullptr) {
        acks_->Add(token_);
      } else {
        consumer_->Ack(token_);
      }
      counters_->acknowledged.fetch_add(size_, std::memory_order_acq_rel);
    } else {
      consumer_->Rollback(token_);
    }
    // Reached only when nothing above raised; after an Add that raised, the reference stays and
    // the destructor rolls the item back.
    consumer_.reset();
  });
}

}  // namespace vyn
