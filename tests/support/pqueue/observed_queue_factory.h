// A queue factory for the queue sender's tests: the cloud client's real factory behind a thin
// layer that counts the producers made and alive, reports every item stored (an item added in
// a group once the group has committed) and notes how each item handed out by a consumer ended
// (Ack or Rollback).
#ifndef TESTS_SUPPORT_PQUEUE_OBSERVED_QUEUE_FACTORY_H_
#define TESTS_SUPPORT_PQUEUE_OBSERVED_QUEUE_FACTORY_H_

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ozo/interface_table.h"
#include "ozo/ref_ptr.h"
#include "vynclnt/queue_factory.h"
#include "vynclnt/queue_group.h"

namespace vyn_test {

class ObservedQueueFactory : public ozo::IQueueFactory, public ozo::IQueueGroup {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IQueueFactory, ozo::IObject, ozo::IQueueFactory>,
                      ozo::Entry<ozo::IQueueGroup, ozo::IQueueGroup>>;
  // Called after an item was stored in `queue`.
  using StoredHook = std::function<void(const std::string& queue, const std::string& data)>;

  // Observes `real`; `stored` may be empty.
  explicit ObservedQueueFactory(ozo::ref_ptr<ozo::IQueueFactory> real, StoredHook stored = {});

  // Calls of CreateProducer so far, and producers still alive.
  int ProducersCreated() const { return counts_->created.load(); }
  int ProducersAlive() const { return counts_->alive.load(); }
  // Items handed out so far; of them, those not yet acknowledged or rolled back; and the calls
  // of Ack or Rollback for an item that had ended already.
  int HandedOut() const;
  int Unsettled() const;
  int SettledAgain() const;
  // Groups committed so far.
  int GroupsCommitted() const { return counts_->groups_committed.load(); }

  ozo::ResultCode CreateAckConsumer(const char* consumer, const char* queue,
                                    ozo::IAckConsumer** out) override;
  ozo::ResultCode CreateProducer(const char* owner, const char* queue, uint32_t size_limit,
                                 ozo::IQueueProducer** out) override;
  ozo::ResultCode CreateQueueManager(const char* name, ozo::IQueueManager** out) override;
  ozo::ResultCode BeginGroup() override;
  ozo::ResultCode CommitGroup() override;
  ozo::ResultCode CancelGroup() override;

 private:
  struct Counts {
    std::atomic<int> created{0};
    std::atomic<int> alive{0};
    std::atomic<int> groups_committed{0};
    std::mutex mutex;
    std::map<uint64_t, int> ends;  // per token handed out: Ack and Rollback calls
    int settled_again = 0;
    // The thread with a group open, and the items it stored in it (queue, data).
    std::thread::id group_owner;
    bool group_open = false;
    std::vector<std::pair<std::string, std::string>> grouped;
  };
  class Producer;
  class Consumer;

  // The real factory's group, or a failure when it has none.
  ozo::ResultCode RealGroup(ozo::ref_ptr<ozo::IQueueGroup>& group) const;

  ozo::ref_ptr<ozo::IQueueFactory> real_;
  StoredHook stored_;
  std::shared_ptr<Counts> counts_ = std::make_shared<Counts>();
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_PQUEUE_OBSERVED_QUEUE_FACTORY_H_
