/*
 * Sets up the services a queue sender needs and lets tests look into the stored queues directly.
 * Two handles lead to one database: senders get the observing wrapper through the locator, while
 * the helpers that list, read and store items use the real factory beneath it, so their work
 * bypasses the wrapper's settlement checks. Closing follows a fixed order: answer threads end, the
 * wrapper's counts are checked, then the wrapper and the real factory are released.
 */
#include "tests/support/pqueue/pqueue_test_host.h"

#include <fstream>

#include "cloud/queue_factory_impl.h"
#include "pqueue_sender/pqueue_sender_impl.h"

namespace vyn_test {

PQueueTestHost::PQueueTestHost()
    : timer_(ozo::MakeHostObject<CycleTimer>()),
      policy_(ozo::MakeHostObject<ScriptedStreamPolicy>()),
      sender_(ozo::MakeHostObject<ScriptedAsyncSender>()),
      checks_(ozo::MakeHostObject<cloud::SwitchableChecks>(true, true, true)) {
  // ReopenQueues starts by closing, which uses sender_, so it may only run once the initializer
  // list has created that object. queues_ is still null here, so the settlement check is skipped.
  ReopenQueues();
  locator()->Add<ozo::ITimer>(timer_.get());
  locator()->Add<vyn::IVynPersistentStream>(policy_.get());
  locator()->Add<ozo::IAsyncBufferSender>(sender_.get());
  locator()->Add<vyn::IVynStatusChecker>(checks_.get());
  locator()->Add<vyn::IVynMembershipCheck>(checks_.get());
}

void PQueueTestHost::TearDown() {
  // Answers must be finished before the counts are read, because a late one could still reach a
  // queue sender.
  sender_->JoinAnswerThreads();
  locator()->Clear();
  sender_.reset();
  CheckSettled();
  queues_.reset();
  real_queues_.reset();
  ReferenceHostFixture::TearDown();
}

ozo::ref_ptr<vyn::IPQueueSender> PQueueTestHost::CreateSender(ozo::ResultCode* rc) {
  ozo::ref_ptr<vyn::IPQueueSender> sender;
  ozo::ResultCode created = vyn::PQueueSenderFactory()->CreateInstance(
      locator(), vyn::IPQueueSender::kId, sender.put_void());
  // The result is checked here only when the caller did not ask for it, so a test can expect a
  // failure by passing `rc`.
  if (rc != nullptr) {
    *rc = created;
  } else {
    EXPECT_EQ(created, ozo::rcOk);
  }
  return sender;
}

ozo::ResultCode PQueueTestHost::Send(vyn::IPQueueSender* sender, const std::u16string& stream,
                                     const std::string& data, bool disable_on_failure,
                                     uint32_t size_limit) {
  ozo::types::wstring_t id(stream.begin(), stream.end());
  return sender->Send(id, ozo::types::ByteRange(data), disable_on_failure, size_limit);
}

std::vector<std::string> PQueueTestHost::QueueNames() const {
  ozo::ref_ptr<ozo::IQueueManager> manager;
  EXPECT_EQ(real_queues_->CreateQueueManager(vyn::kPQueueOwner, manager.put()), ozo::rcOk);
  ozo::types::vector_t<ozo::types::string_t> names;
  EXPECT_EQ(manager->EnumerateQueues(names), ozo::rcOk);
  return std::vector<std::string>(names.begin(), names.end());
}

std::vector<std::string> PQueueTestHost::QueueItems(const std::string& queue) const {
  std::vector<std::string> items;
  ozo::ref_ptr<ozo::IAckConsumer> consumer;
  // A consumer that cannot be created gives the same empty list as a queue without items.
  if (ozo::Failed(
          real_queues_->CreateAckConsumer(vyn::kPQueueOwner, queue.c_str(), consumer.put()))) {
    return items;
  }
  // Items handed out return to the queue when the consumer goes.
  for (int i = 0; i < 100000; ++i) {
    ozo::types::byte_range_t item{};
    uint64_t token = 0;
    // Whatever is not rcOk ends the read, so a failure looks like the end of the queue. The token
    // is never acknowledged, which is what keeps the items stored.
    if (consumer->GetNext(item, token) != ozo::rcOk) {
      break;
    }
    items.emplace_back(item.begin(), item.end());
  }
  return items;
}

void PQueueTestHost::StoreItems(const std::string& queue,
                                const std::vector<std::string>& items) const {
  ozo::ref_ptr<ozo::IQueueProducer> producer;
  ASSERT_EQ(real_queues_->CreateProducer(vyn::kPQueueOwner, queue.c_str(), 0, producer.put()),
            ozo::rcOk);
  for (const std::string& item : items) {
    ASSERT_EQ(producer->AddData(ozo::types::ByteRange(item)), ozo::rcOk);
  }
}

void PQueueTestHost::CheckSettled() const {
  // After CloseQueues there is no wrapper left, so a later TearDown passes through here without
  // checking.
  if (queues_) {
    EXPECT_EQ(queues_->Unsettled(), 0)
        << "items handed out were neither acknowledged nor rolled back";
    EXPECT_EQ(queues_->SettledAgain(), 0) << "items were acknowledged or rolled back twice";
  }
}

void PQueueTestHost::CloseQueues() {
  sender_->JoinAnswerThreads();
  CheckSettled();
  locator()->Remove(ozo::IQueueFactory::kId);
  queues_.reset();
  real_queues_.reset();
}

void PQueueTestHost::ReopenQueues(bool corrupt) {
  CloseQueues();
  if (corrupt) {
    // The temporary stream closes its file at the end of this statement, before the factory below
    // opens it.
    std::ofstream(data_.NarrowPath(cloud::kQueueDatabaseName), std::ios::trunc)
        << "this is not a database, it only stands where one was";
  }
  // On failure this returns at once, leaving queues_ null and no queue factory in the locator.
  ASSERT_EQ(cloud::CreateQueueFactory(data_.path(), real_queues_), ozo::rcOk);
  queues_ = ozo::MakeHostObject<ObservedQueueFactory>(real_queues_);
  locator()->Add<ozo::IQueueFactory>(queues_.get());
}

}  // namespace vyn_test
