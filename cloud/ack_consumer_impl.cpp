#include "cloud/ack_consumer_impl.h"

#include <string>
#include <utility>

#include "cloud/queue_result.h"
#include "ozo/exception.h"
#include "ozo/text.h"

namespace cloud {

AckConsumerImpl::AckConsumerImpl(std::shared_ptr<QueueStore> store, int64_t queue_id)
    : store_(std::move(store)), queue_id_(queue_id) {}

AckConsumerImpl::~AckConsumerImpl() {
  for (const auto& [token, item] : handed_out_) {
    try {
      store_->Return(queue_id_, item.id);
    } catch (...) {
      // Without memory to note the return the item stays hidden until the next restart.
      ResultFromQueueException(store_->tracer(), "AckConsumerImpl::~AckConsumerImpl");
    }
  }
}

ozo::ResultCode AckConsumerImpl::GetNext(ozo::types::byte_range_t& item, uint64_t& token) {
  item = {};
  token = 0;
  try {
    QueueItem next;
    ozo::ResultCode rc = store_->Next(queue_id_, next);
    if (rc != ozo::rcOk) {
      return rc;
    }
    uint64_t key = store_->NewToken();
    int64_t id = next.id;
    std::lock_guard lock(mutex_);
    try {
      auto it = handed_out_.emplace(key, std::move(next)).first;
      item = ozo::types::ByteRange(it->second.data);
    } catch (...) {
      store_->Return(queue_id_, id);
      throw;
    }
    token = key;
    return ozo::rcOk;
  } catch (...) {
    return ResultFromQueueException(store_->tracer(), "AckConsumerImpl::GetNext");
  }
}

AckConsumerImpl::HandedOut::iterator AckConsumerImpl::Find(uint64_t token) {
  auto it = handed_out_.find(token);
  if (it == handed_out_.end()) {
    ozo::CheckResult(ozo::rcNotFound,
                     ozo::WidenAscii("No item is handed out under token " + std::to_string(token)));
  }
  return it;
}

ozo::ResultCode AckConsumerImpl::Ack(uint64_t token) {
  try {
    std::lock_guard lock(mutex_);
    auto it = Find(token);
    store_->Delete(queue_id_, it->second);
    handed_out_.erase(it);
    return ozo::rcOk;
  } catch (...) {
    return ResultFromQueueException(store_->tracer(), "AckConsumerImpl::Ack");
  }
}

ozo::ResultCode AckConsumerImpl::Rollback(uint64_t token) {
  try {
    std::lock_guard lock(mutex_);
    auto it = Find(token);
    store_->Return(queue_id_, it->second.id);
    handed_out_.erase(it);
    return ozo::rcOk;
  } catch (...) {
    return ResultFromQueueException(store_->tracer(), "AckConsumerImpl::Rollback");
  }
}

}  // namespace cloud
