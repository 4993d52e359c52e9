/*
 * Collects acknowledgement tokens under a lock and passes them to the consumer in one batch,
 * inside a queue group when one can be begun. Flush empties the list, and the destructor flushes
 * what is left.
 */
#include "pqueue_sender/ack_group.h"

#include <mutex>
#include <utility>

#include "ozo/boundary.h"
#include "ozo/exception.h"

namespace vyn {

AckGroup::AckGroup(ozo::IServiceLocator* locator, ozo::ref_ptr<ozo::IAckConsumer> consumer,
                   ozo::ref_ptr<ozo::IQueueGroup> group)
    : locator_(locator), consumer_(std::move(consumer)), group_(std::move(group)) {}

AckGroup::~AckGroup() {
  Flush();
}

void AckGroup::Add(uint64_t token) {
  std::lock_guard hold(lock_);
  noted_.push_back(token);
}

void AckGroup::Flush() noexcept {
  std::vector<uint64_t> tokens;
  {
    std::lock_guard hold(lock_);
    // Taking the list by swap keeps the lock short: tokens added during the calls below wait for
    // the next flush.
    tokens.swap(noted_);
  }
  if (tokens.empty()) {
    return;
  }
  bool grouped = group_ && ozo::Succeeded(ozo::Boundary(locator_, "AckGroup::Flush", [&] {
                   ozo::CheckResult(group_->BeginGroup(), u"Can not begin a PQueue group");
                 }));
  // Tokens are acknowledged even without a group; only the commit depends on BeginGroup having
  // succeeded.
  for (uint64_t token : tokens) {
    consumer_->Ack(token);
  }
  if (grouped) {
    ozo::Boundary(locator_, "AckGroup::Flush", [&] {
      ozo::CheckResult(group_->CommitGroup(), u"Can not commit the acknowledgements to PQueue");
    });
  }
}

}  // namespace vyn
