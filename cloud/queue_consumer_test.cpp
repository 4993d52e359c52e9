// Hand-out order, acknowledgement, rollback and recovery of the ack consumer.
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/cloud/queue_test_fixture.h"

namespace cloud_test {
namespace {

using ConsumerTest = QueueTest;

// The data of every item the consumer hands out until the queue is empty (at most `limit`).
std::vector<std::string> Drain(ozo::IAckConsumer* consumer, bool ack, int limit = 100) {
  // With `ack` false the tokens are dropped, so the items stay handed out until the consumer is
  // released. The loop still ends, since an item that is out is not handed out a second time.
  std::vector<std::string> items;
  for (int i = 0; i < limit; ++i) {
    Handed handed = Next(consumer);
    if (handed.rc != ozo::rcOk) {
      // An empty queue answers rcFalse. Another code fails here, but the items gathered so far are
      // still returned, so the caller's comparison shows how far the drain came.
      EXPECT_EQ(handed.rc, ozo::rcFalse);
      break;
    }
    items.push_back(handed.data);
    if (ack) {
      EXPECT_EQ(consumer->Ack(handed.token), ozo::rcOk);
    }
  }
  return items;
}

TEST_F(ConsumerTest, HandsOutOldestFirstPerQueueAndAnswersFalseWhenEmpty) {
  auto factory = OpenFactory();
  auto a = Producer(factory.get(), "alpha");
  auto b = Producer(factory.get(), "beta");
  // The adds alternate between the queues (a1, ba1, a2, ba2 and so on), so a consumer that mixed
  // up the queues would show it in its list.
  for (const char* text : {"a1", "a2", "a3"}) {
    ASSERT_EQ(Add(a.get(), text), ozo::rcOk);
    ASSERT_EQ(Add(b.get(), std::string("b") + text), ozo::rcOk);
  }
  EXPECT_EQ(Drain(Consumer(factory.get(), "alpha").get(), true),
            (std::vector<std::string>{"a1", "a2", "a3"}));
  EXPECT_EQ(Drain(Consumer(factory.get(), "beta").get(), true),
            (std::vector<std::string>{"ba1", "ba2", "ba3"}));

  // The drain above acknowledged all three items, but the queue itself still exists. A consumer
  // can therefore be created, and its first call answers rcFalse with token 0 and no data.
  auto empty = Consumer(factory.get(), "alpha");
  Handed none = Next(empty.get());
  EXPECT_EQ(none.rc, ozo::rcFalse);
  EXPECT_EQ(none.token, 0u);
  EXPECT_TRUE(none.data.empty());
}

TEST_F(ConsumerTest, RollbackReturnsItemsInTheirAgeOrder) {
  auto factory = OpenFactory();
  auto producer = Producer(factory.get(), "q");
  for (const char* text : {"1", "2", "3", "4", "5"}) {
    ASSERT_EQ(Add(producer.get(), text), ozo::rcOk);
  }
  auto consumer = Consumer(factory.get(), "q");
  Handed one = Next(consumer.get());
  Handed two = Next(consumer.get());
  Handed three = Next(consumer.get());
  ASSERT_EQ(three.data, "3");
  // The newer item goes back first. If returned items were queued in the order of their rollback,
  // "3" would come out ahead of "2"; if they were put at the end, "4" would come next.
  EXPECT_EQ(consumer->Rollback(three.token), ozo::rcOk);
  EXPECT_EQ(consumer->Rollback(two.token), ozo::rcOk);
  // The oldest item is settled last: tokens may be settled in an order other than that of their
  // hand-out.
  EXPECT_EQ(consumer->Ack(one.token), ozo::rcOk);

  Handed again = Next(consumer.get());
  EXPECT_EQ(again.data, "2");
  EXPECT_NE(again.token, two.token) << "a new hand-out gets a new token";
  EXPECT_EQ(consumer->Ack(again.token), ozo::rcOk);
  // "3" was rolled back and "4" and "5" were never out, yet they come out as one sequence by age.
  EXPECT_EQ(Drain(consumer.get(), true), (std::vector<std::string>{"3", "4", "5"}));
}

TEST_F(ConsumerTest, TokensAreCheckedAndHandedOutBytesStayValid) {
  auto factory = OpenFactory();
  auto producer = Producer(factory.get(), "q");
  ASSERT_EQ(Add(producer.get(), "first item"), ozo::rcOk);
  ASSERT_EQ(Add(producer.get(), "second"), ozo::rcOk);
  auto consumer = Consumer(factory.get(), "q");
  auto other = Consumer(factory.get(), "q");

  // GetNext is called directly to keep the byte range itself. The calls that follow on both
  // consumers must not disturb the bytes it points to while the item is out.
  ozo::types::byte_range_t first{};
  uint64_t token = 0;
  ASSERT_EQ(consumer->GetNext(first, token), ozo::rcOk);
  Handed second = Next(consumer.get());
  EXPECT_EQ(consumer->Rollback(second.token), ozo::rcOk);
  Handed taken = Next(other.get());
  EXPECT_EQ(taken.data, "second");
  EXPECT_EQ(std::string(first.begin(), first.end()), "first item");

  // `other` holds an item of its own here. If each consumer numbered its tokens from the same
  // start, this token could match that item, and the call would acknowledge "second" by mistake.
  EXPECT_EQ(other->Ack(token), ozo::rcNotFound) << "a token belongs to its consumer";
  EXPECT_EQ(consumer->Ack(second.token), ozo::rcNotFound) << "rolled back already";
  // Zero is the token that comes with an empty answer, so it never stands for an item.
  EXPECT_EQ(consumer->Rollback(0), ozo::rcNotFound);
  EXPECT_EQ(consumer->Ack(token + 1000), ozo::rcNotFound);
  // The refused calls above changed nothing: the item is still out to `consumer` and can be
  // acknowledged once.
  EXPECT_EQ(consumer->Ack(token), ozo::rcOk);
  EXPECT_EQ(consumer->Ack(token), ozo::rcNotFound) << "acknowledged already";
  EXPECT_EQ(consumer->Rollback(token), ozo::rcNotFound);
  EXPECT_TRUE(tracer()->Contains("AckConsumerImpl::Ack() "));
}

TEST_F(ConsumerTest, ItemsOfAReleasedConsumerReturnToTheQueue) {
  auto factory = OpenFactory();
  auto producer = Producer(factory.get(), "q");
  for (const char* text : {"1", "2", "3"}) {
    ASSERT_EQ(Add(producer.get(), text), ozo::rcOk);
  }
  {
    // Neither token is settled. The end of the block releases the consumer while the factory stays
    // open, so it is the release that returns the items, not a reopening of the database.
    auto consumer = Consumer(factory.get(), "q");
    EXPECT_EQ(Next(consumer.get()).data, "1");
    EXPECT_EQ(Next(consumer.get()).data, "2");
  }
  EXPECT_EQ(Drain(Consumer(factory.get(), "q").get(), true),
            (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(ConsumerTest, StoredItemsSurviveAProcessThatEndsWithoutCleanUp) {
  // The fork comes before the parent opens its factory, because an open SQLite connection must not
  // be carried into a child process.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child hands out two items, acknowledges one and ends without releasing anything.
    ozo::ref_ptr<ozo::IQueueFactory> factory;
    // The child reports through its exit status, since a failed expectation there would not reach
    // the parent's test result. The `&&` chain also keeps later steps from using a pointer that an
    // earlier failed step left null.
    bool ok = cloud::CreateQueueFactory(root(), factory) == ozo::rcOk;
    ozo::ref_ptr<ozo::IQueueProducer> producer;
    ok = ok && factory->CreateProducer("vynclnt", "q", 0, producer.put()) == ozo::rcOk;
    for (const char* text : {"1", "2", "3", "4"}) {
      ok = ok && Add(producer.get(), text) == ozo::rcOk;
    }
    ozo::ref_ptr<ozo::IAckConsumer> consumer;
    ok = ok && factory->CreateAckConsumer("vynclnt", "q", consumer.put()) == ozo::rcOk;
    Handed one = ok ? Next(consumer.get()) : Handed{};
    Handed two = ok ? Next(consumer.get()) : Handed{};
    // The second item is acknowledged while the first stays out. `_exit` runs no destructors, so
    // neither the consumer nor the factory gets to return item "1" in an orderly way.
    ok = ok && one.data == "1" && two.data == "2" && consumer->Ack(two.token) == ozo::rcOk;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  // The parent must wait until the child has ended: a data root serves one factory at a time,
  // across processes too, and OpenFactory below uses the same root.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's steps failed";

  auto factory = OpenFactory();
  // "2" was acknowledged and is gone for good. "1" was only handed out, so it is back in its old
  // place ahead of "3" and "4".
  EXPECT_EQ(Drain(Consumer(factory.get(), "q").get(), false),
            (std::vector<std::string>{"1", "3", "4"}));
}

TEST_F(ConsumerTest, UnacknowledgedItemsComeBackAfterARestartAndAcknowledgedOnesDoNot) {
  {
    auto factory = OpenFactory();
    auto producer = Producer(factory.get(), "q");
    for (const char* text : {"1", "2", "3"}) {
      ASSERT_EQ(Add(producer.get(), text), ozo::rcOk);
    }
    auto consumer = Consumer(factory.get(), "q");
    Handed one = Next(consumer.get());
    EXPECT_EQ(consumer->Ack(one.token), ozo::rcOk);
    // At the end of the block "1" is acknowledged, "2" is out and "3" was never handed out, which
    // covers the three states an item can be in at a restart.
    EXPECT_EQ(Next(consumer.get()).data, "2");
  }
  auto factory = OpenFactory();
  auto consumer = Consumer(factory.get(), "q");
  EXPECT_EQ(Drain(consumer.get(), true), (std::vector<std::string>{"2", "3"}));
  // The consumer shares the queue store with its factory, so both must be released before the root
  // can be opened again.
  consumer.reset();
  factory.reset();
  EXPECT_TRUE(Drain(Consumer(OpenFactory().get(), "q").get(), false).empty());
}

TEST_F(ConsumerTest, RemovedQueueIsReportedAndItsTokensStayHarmless) {
  auto factory = OpenFactory();
  auto producer = Producer(factory.get(), "q");
  ASSERT_EQ(Add(producer.get(), "x"), ozo::rcOk);
  ASSERT_EQ(Add(producer.get(), "y"), ozo::rcOk);
  auto consumer = Consumer(factory.get(), "q");
  // Both items are out before the queue is removed, so each token outlives the queue it came from.
  Handed x = Next(consumer.get());
  Handed y = Next(consumer.get());

  ozo::ref_ptr<ozo::IQueueManager> manager;
  ASSERT_EQ(factory->CreateQueueManager("vynclnt", manager.put()), ozo::rcOk);
  ASSERT_EQ(manager->RemoveQueue("q"), ozo::rcOk);
  // A removed queue answers rcNotFound, which tells it apart from an empty one (rcFalse).
  EXPECT_EQ(Next(consumer.get()).rc, ozo::rcNotFound);
  EXPECT_EQ(consumer->Ack(x.token), ozo::rcOk);
  // The rollback is accepted but does not revive the item: the drain below finds only "z".
  EXPECT_EQ(consumer->Rollback(y.token), ozo::rcOk);

  // The producer still writes to the queue of its name, which starts anew.
  ASSERT_EQ(Add(producer.get(), "z"), ozo::rcOk);
  EXPECT_EQ(Drain(Consumer(factory.get(), "q").get(), true), (std::vector<std::string>{"z"}));
  // A consumer is bound to the queue id found at its creation, not to the name, so the new queue
  // called "q" is out of its reach.
  EXPECT_EQ(Next(consumer.get()).rc, ozo::rcNotFound) << "the old consumer read the old queue";
}

}  // namespace
}  // namespace cloud_test
