/*
 * Passes queue calls to a real factory and records what happens on the way. The factory and the
 * producers and consumers it hands out share one Counts record. An item stored outside a group is
 * reported to the hook at once; one stored by the thread that opened a group is kept back until
 * CommitGroup reports it or CancelGroup drops it.
 */
#include "tests/support/pqueue/observed_queue_factory.h"

#include <algorithm>
#include <utility>

#include "host/host_object.h"

namespace vyn_test {

// Wraps one real producer and reports the items it accepts. It holds Counts by shared pointer, so
// it may outlive the factory, and its lifetime is what the alive count measures.
class ObservedQueueFactory::Producer : public ozo::IQueueProducer {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IQueueProducer, ozo::IObject, ozo::IQueueProducer>>;
  Producer(ozo::ref_ptr<ozo::IQueueProducer> real, std::string queue, StoredHook stored,
           std::shared_ptr<Counts> counts)
      : real_(std::move(real)),
        queue_(std::move(queue)),
        stored_(std::move(stored)),
        counts_(std::move(counts)) {
    ++counts_->alive;
  }
  ~Producer() { --counts_->alive; }

  ozo::ResultCode AddData(const ozo::types::byte_range_t& data) override {
    ozo::ResultCode rc = real_->AddData(data);
    // An item the real queue did not take with rcOk is neither reported nor kept for the group.
    if (rc == ozo::rcOk && stored_) {
      {
        std::lock_guard hold(counts_->mutex);
        // Items from other threads do not belong to the open group and are reported at once.
        if (counts_->group_open && counts_->group_owner == std::this_thread::get_id()) {
          counts_->grouped.emplace_back(queue_, std::string(data.begin(), data.end()));
          return rc;
        }
      }
      // Called after the lock is released, so the hook may query the factory's counts, which take
      // the same mutex.
      stored_(queue_, std::string(data.begin(), data.end()));
    }
    return rc;
  }

 private:
  ozo::ref_ptr<ozo::IQueueProducer> real_;
  std::string queue_;
  StoredHook stored_;
  std::shared_ptr<Counts> counts_;
};

// Wraps one real consumer and keeps, per token, how many times the item was acknowledged or rolled
// back.
class ObservedQueueFactory::Consumer : public ozo::IAckConsumer {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IAckConsumer, ozo::IObject, ozo::IAckConsumer>>;
  Consumer(ozo::ref_ptr<ozo::IAckConsumer> real, std::shared_ptr<Counts> counts)
      : real_(std::move(real)), counts_(std::move(counts)) {}

  ozo::ResultCode GetNext(ozo::types::byte_range_t& item, uint64_t& token) override {
    ozo::ResultCode rc = real_->GetNext(item, token);
    if (rc == ozo::rcOk) {
      std::lock_guard hold(counts_->mutex);
      // A token handed out again starts over at 0 and is unsettled once more, so HandedOut counts
      // distinct tokens, not deliveries.
      counts_->ends[token] = 0;
    }
    return rc;
  }
  ozo::ResultCode Ack(uint64_t token) override {
    // Noted whatever the real queue answers, so a refused Ack counts as well.
    Note(token);
    return real_->Ack(token);
  }
  ozo::ResultCode Rollback(uint64_t token) override {
    Note(token);
    return real_->Rollback(token);
  }

 private:
  void Note(uint64_t token) {
    std::lock_guard hold(counts_->mutex);
    // The first call for a token raises its count to 1 and is normal. An Ack and then a Rollback
    // of the same token bring it to 2 and settled_again to 1.
    if (++counts_->ends[token] > 1) {
      ++counts_->settled_again;
    }
  }

  ozo::ref_ptr<ozo::IAckConsumer> real_;
  std::shared_ptr<Counts> counts_;
};

ObservedQueueFactory::ObservedQueueFactory(ozo::ref_ptr<ozo::IQueueFactory> real, StoredHook stored)
    : real_(std::move(real)), stored_(std::move(stored)) {}

int ObservedQueueFactory::HandedOut() const {
  std::lock_guard hold(counts_->mutex);
  return static_cast<int>(counts_->ends.size());
}

int ObservedQueueFactory::Unsettled() const {
  std::lock_guard hold(counts_->mutex);
  // A count of 0 marks an item that was handed out and has not ended yet.
  return static_cast<int>(std::count_if(counts_->ends.begin(), counts_->ends.end(),
                                        [](const auto& end) { return end.second == 0; }));
}

int ObservedQueueFactory::SettledAgain() const {
  std::lock_guard hold(counts_->mutex);
  return counts_->settled_again;
}

ozo::ResultCode ObservedQueueFactory::CreateAckConsumer(const char* consumer, const char* queue,
                                                        ozo::IAckConsumer** out) {
  // On success the wrapper takes over this reference and the caller owns the wrapper through
  // detach; on failure the caller gets null.
  ozo::ref_ptr<ozo::IAckConsumer> real;
  ozo::ResultCode rc = real_->CreateAckConsumer(consumer, queue, real.put());
  if (ozo::Failed(rc)) {
    *out = nullptr;
    return rc;
  }
  *out = ozo::MakeHostObject<Consumer>(std::move(real), counts_).detach();
  return rc;
}

ozo::ResultCode ObservedQueueFactory::CreateProducer(const char* owner, const char* queue,
                                                     uint32_t size_limit,
                                                     ozo::IQueueProducer** out) {
  // Counted before the real call, so failed attempts are included, as the count is of calls and
  // not of producers.
  ++counts_->created;
  ozo::ref_ptr<ozo::IQueueProducer> real;
  ozo::ResultCode rc = real_->CreateProducer(owner, queue, size_limit, real.put());
  if (ozo::Failed(rc)) {
    *out = nullptr;
    return rc;
  }
  *out = ozo::MakeHostObject<Producer>(std::move(real), queue, stored_, counts_).detach();
  return rc;
}

// Asks the real factory for its group interface. If it has none, the failure becomes the result of
// the group call, and no group is opened here.
ozo::ResultCode ObservedQueueFactory::RealGroup(ozo::ref_ptr<ozo::IQueueGroup>& group) const {
  return real_.As(group);
}

ozo::ResultCode ObservedQueueFactory::BeginGroup() {
  ozo::ref_ptr<ozo::IQueueGroup> group;
  ozo::ResultCode rc = RealGroup(group);
  if (ozo::Succeeded(rc)) {
    rc = group->BeginGroup();
  }
  // The record opens only once the real group is open; after a failed begin, items are still
  // reported one by one.
  if (rc == ozo::rcOk) {
    std::lock_guard hold(counts_->mutex);
    counts_->group_open = true;
    counts_->group_owner = std::this_thread::get_id();
  }
  return rc;
}

ozo::ResultCode ObservedQueueFactory::CommitGroup() {
  ozo::ref_ptr<ozo::IQueueGroup> group;
  ozo::ResultCode rc = RealGroup(group);
  if (ozo::Succeeded(rc)) {
    rc = group->CommitGroup();
  }
  if (rc == ozo::rcOk) {
    ++counts_->groups_committed;
  }
  std::vector<std::pair<std::string, std::string>> grouped;
  {
    std::lock_guard hold(counts_->mutex);
    // The record is closed even if the real commit failed, and its items are then dropped
    // unreported. A commit from another thread leaves the owner's items in place.
    if (counts_->group_open && counts_->group_owner == std::this_thread::get_id()) {
      counts_->group_open = false;
      grouped.swap(counts_->grouped);
    }
  }
  if (rc == ozo::rcOk && stored_) {
    // Reports in the order the items were stored, again without the lock.
    for (const auto& [queue, data] : grouped) {
      stored_(queue, data);
    }
  }
  return rc;
}

ozo::ResultCode ObservedQueueFactory::CancelGroup() {
  ozo::ref_ptr<ozo::IQueueGroup> group;
  ozo::ResultCode rc = RealGroup(group);
  if (ozo::Succeeded(rc)) {
    rc = group->CancelGroup();
  }
  std::lock_guard hold(counts_->mutex);
  // Clears the record whatever the real cancel returned. CommitGroup leaves group_owner set, so a
  // cancel after a commit on the same thread passes this test and finds the list already empty.
  if (counts_->group_owner == std::this_thread::get_id()) {
    counts_->group_open = false;
    counts_->grouped.clear();
  }
  return rc;
}

ozo::ResultCode ObservedQueueFactory::CreateQueueManager(const char* name,
                                                         ozo::IQueueManager** out) {
  // Queue managers are handed out unwrapped, so what is done through them is not observed.
  return real_->CreateQueueManager(name, out);
}

}  // namespace vyn_test
