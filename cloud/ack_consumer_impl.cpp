/*
 * Hands queue items out under tokens and settles each by deleting it from the store or giving it
 * back. GetNext keeps the item in a map, Ack and Rollback take it out by token, and the destructor
 * returns the rest. The mutex guards that map but is not held while Ack deletes.
 */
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
  for (const auto& handed : handed_out_) {
    const int64_t id = handed.second.id;
    // Without memory to note the return the item stays hidden until the next restart.
    ozo::Boundary(QueueFailure(store_->tracer(), "AckConsumerImpl::~AckConsumerImpl"),
                  [&] { store_->Return(queue_id_, id); });
  }
}

ozo::ResultCode AckConsumerImpl::GetNext(ozo::types::byte_range_t& item, uint64_t& token) {
  item = {};
  token = 0;
  return ozo::Boundary(QueueFailure(store_->tracer(), "AckConsumerImpl::GetNext"), [&] {
    QueueItem next;
    ozo::ResultCode rc = store_->Next(queue_id_, next);
    if (rc != ozo::rcOk) {
      return rc;
    }
    uint64_t key = store_->NewToken();
    // Kept apart because next is moved from before the catch block needs the id.
    int64_t id = next.id;
    std::lock_guard lock(mutex_);
    try {
      auto it = handed_out_.emplace(key, std::move(next)).first;
      // The range points into the map's own item, whose address stays put while other items come
      // and go.
      item = ozo::types::ByteRange(it->second.data);
    } catch (...) {
      // No token reached the caller, so nobody could settle the item later.
      store_->Return(queue_id_, id);
      throw;
    }
    token = key;
    return ozo::rcOk;
  });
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
  return ozo::Boundary(QueueFailure(store_->tracer(), "AckConsumerImpl::Ack"), [&] {
    // The item leaves the consumer before the delete, which may wait for another thread's
    // group, so that this consumer's other calls do not wait with it.
    HandedOut::node_type handed;
    {
      std::lock_guard lock(mutex_);
      // Moving the node out and back allocates nothing, so restoring it after a failed delete
      // needs no memory. A second Ack in the meantime gets rcNotFound.
      handed = handed_out_.extract(Find(token));
    }
    try {
      store_->Delete(queue_id_, handed.mapped());
    } catch (...) {
      std::lock_guard lock(mutex_);
      handed_out_.insert(std::move(handed));
      throw;
    }
    return ozo::rcOk;
  });
}

ozo::ResultCode AckConsumerImpl::Rollback(uint64_t token) {
  return ozo::Boundary(QueueFailure(store_->tracer(), "AckConsumerImpl::Rollback"), [&] {
    std::lock_guard lock(mutex_);
    auto it = Find(token);
    // Returned before it is erased: if Return raises, the token stays valid for another try.
    store_->Return(queue_id_, it->second.id);
    handed_out_.erase(it);
    return ozo::rcOk;
  });
}

}  // namespace cloud
