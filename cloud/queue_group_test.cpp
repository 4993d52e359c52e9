// Group commit: the adds and acknowledgements of one thread in one transaction.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cloud/queue_test_fixture.h"
#include "vynclnt/queue_group.h"

namespace cloud_test {
namespace {

// Gives the tests the group interface of a factory and a look at a queue that leaves its items in
// place.
class GroupTest : public QueueTest {
 protected:
  // The group interface of `factory`.
  static ozo::ref_ptr<ozo::IQueueGroup> GroupOf(const ozo::ref_ptr<ozo::IQueueFactory>& factory) {
    ozo::ref_ptr<ozo::IQueueGroup> group;
    // The interface is asked of the factory object itself, so the group covers the producers and
    // consumers made by that factory. The reference returned also keeps the factory alive and must
    // go before the root is reopened.
    EXPECT_TRUE(ozo::Succeeded(factory.As(group)));
    return group;
  }
  // The items of `queue` handed out (and rolled back by the consumer's release), in order.
  static std::vector<std::string> Items(ozo::IQueueFactory* factory, const char* queue) {
    // Nothing is acknowledged here, so the same queue can be read again with the same result.
    auto consumer = Consumer(factory, queue);
    std::vector<std::string> items;
    for (Handed handed = Next(consumer.get()); handed.rc == ozo::rcOk;
         handed = Next(consumer.get())) {
      items.push_back(handed.data);
    }
    return items;
  }
};

TEST_F(GroupTest, CommittedGroupStoresItsItemsAndDeletesItsAcknowledgedOnes) {
  {
    auto factory = OpenFactory();
    auto group = GroupOf(factory);
    auto producer = Producer(factory.get(), "q");
    ASSERT_EQ(Add(producer.get(), "old1"), ozo::rcOk);
    ASSERT_EQ(Add(producer.get(), "old2"), ozo::rcOk);
    auto consumer = Consumer(factory.get(), "q");
    // Handed out before the group begins, so that only its acknowledgement belongs to the group.
    Handed old1 = Next(consumer.get());

    ASSERT_EQ(group->BeginGroup(), ozo::rcOk);
    // The refused call leaves the first group open, and the adds below still join it.
    EXPECT_EQ(group->BeginGroup(), ozo::rcInvalidState) << "one group per thread";
    ASSERT_EQ(Add(producer.get(), "new1"), ozo::rcOk);
    // A group spans queues: this one is even created inside it, and both queue and item are stored
    // by the same commit.
    ASSERT_EQ(Add(Producer(factory.get(), "other").get(), "o1"), ozo::rcOk);
    ASSERT_EQ(Add(producer.get(), "new2"), ozo::rcOk);
    ASSERT_EQ(consumer->Ack(old1.token), ozo::rcOk);
    Handed next = Next(consumer.get());
    EXPECT_EQ(next.data, "old2") << "items of the open group are not handed out yet";
    EXPECT_EQ(Next(consumer.get()).rc, ozo::rcFalse);
    // The item goes back while the group is open and keeps its place by age, ahead of "new1" and
    // "new2" in the list after reopening.
    ASSERT_EQ(consumer->Rollback(next.token), ozo::rcOk);
    ASSERT_EQ(group->CommitGroup(), ozo::rcOk);
    EXPECT_EQ(group->CommitGroup(), ozo::rcInvalidState);
  }
  // Reads from a newly opened database, so the result shows what the commit stored and not what
  // the first factory had in memory.
  auto reopened = OpenFactory();
  EXPECT_EQ(Items(reopened.get(), "q"), (std::vector<std::string>{"old2", "new1", "new2"}));
  EXPECT_EQ(Items(reopened.get(), "other"), std::vector<std::string>{"o1"});
}

TEST_F(GroupTest, CancelledOrUncommittedGroupKeepsNothingAndReturnsItsAcknowledgedItems) {
  for (bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "factory released with the group open");
    // Each pass starts from an empty root, so items of the pass before cannot count towards the
    // size limit.
    std::filesystem::remove_all(root());
    {
      auto factory = OpenFactory();
      auto group = GroupOf(factory);
      // The limit of 10 is filled exactly by "12345" and "abcde". One more character would make
      // 11, which is why adding "x" gives rcOutOfSpace even though "12345" is out to a consumer at
      // that time.
      auto producer = Producer(factory.get(), "q", 10);
      ASSERT_EQ(Add(producer.get(), "12345"), ozo::rcOk);
      auto consumer = Consumer(factory.get(), "q");
      Handed first = Next(consumer.get());

      ASSERT_EQ(group->BeginGroup(), ozo::rcOk);
      ASSERT_EQ(Add(producer.get(), "abcde"), ozo::rcOk);
      EXPECT_EQ(Add(producer.get(), "x"), ozo::rcOutOfSpace) << "the group's items count";
      ASSERT_EQ(Add(Producer(factory.get(), "made in group").get(), "m"), ozo::rcOk);
      ASSERT_EQ(consumer->Ack(first.token), ozo::rcOk);
      if (!cancel) {
        continue;  // the factory goes with the group open, as a killed process would
      }
      ASSERT_EQ(group->CancelGroup(), ozo::rcOk);
      // The group ended with the first cancel, so there is nothing left to cancel.
      EXPECT_EQ(group->CancelGroup(), ozo::rcFalse);
      EXPECT_EQ(Next(consumer.get()).data, "12345") << "the acknowledged item is back";
      // "12345" is back and still takes 5 of the 10, so "abcde" fits only if the cancelled copy no
      // longer counts.
      EXPECT_EQ(Add(producer.get(), "abcde"), ozo::rcOk) << "the dropped items take no room";
      ozo::ref_ptr<ozo::IAckConsumer> none;
      // The queue was created inside the group, so the cancel took back the queue as well as its
      // item.
      EXPECT_EQ(factory->CreateAckConsumer("vynclnt", "made in group", none.put()),
                ozo::rcNotFound);
    }
    auto reopened = OpenFactory();
    EXPECT_EQ(Items(reopened.get(), "q"), cancel ? (std::vector<std::string>{"12345", "abcde"})
                                                 : std::vector<std::string>{"12345"});
    ozo::ref_ptr<ozo::IAckConsumer> none;
    EXPECT_EQ(reopened->CreateAckConsumer("vynclnt", "made in group", none.put()), ozo::rcNotFound);
  }
}

TEST_F(GroupTest, OtherThreadsWaitForTheGroupAndRemovalIsRefusedInside) {
  auto factory = OpenFactory();
  auto group = GroupOf(factory);
  // Made before the group begins, so creating the queue is not part of the group.
  auto producer = Producer(factory.get(), "q");
  ASSERT_EQ(group->BeginGroup(), ozo::rcOk);
  ASSERT_EQ(Add(producer.get(), "grouped"), ozo::rcOk);
  ozo::ref_ptr<ozo::IQueueManager> manager;
  ASSERT_EQ(factory->CreateQueueManager("vynclnt", manager.put()), ozo::rcOk);
  // The refusal does not end the group: its item is still committed below.
  EXPECT_EQ(manager->RemoveQueue("q"), ozo::rcInvalidState);

  std::atomic<bool> added{false};
  std::thread other([&] {
    EXPECT_EQ(Add(producer.get(), "other thread"), ozo::rcOk);
    added = true;
  });
  // The other thread's AddData can only finish once the group has ended; it must come after
  // the group's item.
  EXPECT_FALSE(added.load());
  // The commit must come before the join. The other thread's add waits for the group to end, so
  // joining first would block both threads for good.
  ASSERT_EQ(group->CommitGroup(), ozo::rcOk);
  other.join();
  EXPECT_EQ(Items(factory.get(), "q"), (std::vector<std::string>{"grouped", "other thread"}));
  // The same call that was refused inside the group succeeds now that it is over.
  EXPECT_EQ(manager->RemoveQueue("q"), ozo::rcOk);
}

}  // namespace
}  // namespace cloud_test
