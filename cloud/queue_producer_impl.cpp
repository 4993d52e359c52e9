/*
 * Stores one item per AddData call for a fixed owner and queue, with ozo::Boundary turning
 * exceptions into result codes. The queue store decides whether the item fits; its refusal comes
 * back as rcOutOfSpace with the item's size and the limit in the message.
 */
#include "cloud/queue_producer_impl.h"

#include <string>
#include <utility>

#include "cloud/queue_result.h"
#include "ozo/exception.h"
#include "ozo/text.h"

namespace cloud {

QueueProducerImpl::QueueProducerImpl(std::shared_ptr<QueueStore> store, std::string owner,
                                     std::string queue, uint32_t size_limit)
    : store_(std::move(store)),
      owner_(std::move(owner)),
      queue_(std::move(queue)),
      size_limit_(size_limit) {}

ozo::ResultCode QueueProducerImpl::AddData(const ozo::types::byte_range_t& data) {
  return ozo::Boundary(QueueFailure(store_->tracer(), "QueueProducerImpl::AddData"), [&] {
    // Checked before size() is used. Equal pointers, two nulls included, form a valid empty item.
    if (data.end() < data.begin() || (data.begin() == nullptr && data.end() != nullptr)) {
      ozo::CheckResult(ozo::rcInvalidArgument, u"The item's byte range is malformed");
    }
    if (!store_->Add(owner_, queue_, data, size_limit_)) {
      ozo::CheckResult(ozo::rcOutOfSpace,
                       ozo::FromUtf8("An item of " + std::to_string(data.size()) +
                                     " bytes does not fit within the size limit of " +
                                     std::to_string(size_limit_) + " bytes of queue " + queue_));
    }
    return ozo::rcOk;
  });
}

}  // namespace cloud
