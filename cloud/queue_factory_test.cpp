// Creation of the queue objects, their name checks, and the queue manager.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/cloud/queue_test_fixture.h"
#include "tests/support/common/counting_allocator.h"

namespace cloud_test {
namespace {

using FactoryTest = QueueTest;

using Names = ozo::types::vector_t<ozo::types::string_t>;

// The queue names a manager of `owner` lists.
std::vector<std::string> List(ozo::IQueueFactory* factory, const char* owner) {
  ozo::ref_ptr<ozo::IQueueManager> manager;
  // A manager can be made for an owner without queues; its list is then empty and not an error.
  EXPECT_EQ(factory->CreateQueueManager(owner, manager.put()), ozo::rcOk);
  Names names;
  EXPECT_EQ(manager->EnumerateQueues(names), ozo::rcOk);
  return std::vector<std::string>(names.begin(), names.end());
}

TEST_F(FactoryTest, BadNamesAndOutParametersAreRefusedWithClearCodes) {
  auto factory = OpenFactory();
  // The two lengths sit on either side of the limit: a name of exactly kMaxQueueNameLength
  // characters is accepted, one more gives rcInvalidSize.
  const std::string longest(ozo::kMaxQueueNameLength, 'n');
  const std::string too_long(ozo::kMaxQueueNameLength + 1, 'n');
  struct Case {
    const char* owner;
    const char* queue;
    ozo::ResultCode expected;
  };
  const Case cases[] = {
      {nullptr, "q", ozo::rcInvalidArgument},
      {"", "q", ozo::rcInvalidArgument},
      {"vynclnt", nullptr, ozo::rcInvalidArgument},
      {"vynclnt", "", ozo::rcInvalidArgument},
      {too_long.c_str(), "q", ozo::rcInvalidSize},
      {"vynclnt", too_long.c_str(), ozo::rcInvalidSize},
      {longest.c_str(), longest.c_str(), ozo::rcOk},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(::testing::Message() << "case " << i);
    const Case& c = cases[i];
    ozo::ref_ptr<ozo::IQueueProducer> producer;
    // The order in the loop matters for the last case: the producer creates the queue that the
    // consumer then needs and that the manager finally removes.
    EXPECT_EQ(factory->CreateProducer(c.owner, c.queue, 0, producer.put()), c.expected);
    EXPECT_EQ(static_cast<bool>(producer), c.expected == ozo::rcOk);
    ozo::ref_ptr<ozo::IAckConsumer> consumer;
    EXPECT_EQ(factory->CreateAckConsumer(c.owner, c.queue, consumer.put()), c.expected);
    EXPECT_EQ(static_cast<bool>(consumer), c.expected == ozo::rcOk);
    ozo::ref_ptr<ozo::IQueueManager> manager;
    // A manager is created from the owner alone, so a bad owner shows here and a bad queue name
    // only in RemoveQueue. Case 4 (owner too long) fails at creation with rcInvalidSize; case 3
    // (empty queue name) gets its manager and then rcInvalidArgument from the removal.
    ozo::ResultCode manager_rc = factory->CreateQueueManager(c.owner, manager.put());
    if (manager_rc == ozo::rcOk) {
      EXPECT_EQ(manager->RemoveQueue(c.queue), c.expected);
    } else {
      EXPECT_EQ(manager_rc, c.expected);
    }
  }
  EXPECT_TRUE(tracer()->Contains("The queue name is empty"));
  // The names are valid in these three calls, so the null out parameter alone causes the refusal.
  EXPECT_EQ(factory->CreateProducer("vynclnt", "q", 0, nullptr), ozo::rcInvalidArgument);
  EXPECT_EQ(factory->CreateAckConsumer("vynclnt", "q", nullptr), ozo::rcInvalidArgument);
  EXPECT_EQ(factory->CreateQueueManager("vynclnt", nullptr), ozo::rcInvalidArgument);
}

TEST_F(FactoryTest, ConsumerNeedsAnExistingQueueOfItsOwner) {
  auto factory = OpenFactory();
  ozo::ref_ptr<ozo::IAckConsumer> consumer;
  // Asking for a consumer does not create the queue; only the producer below does.
  EXPECT_EQ(factory->CreateAckConsumer("vynclnt", "q", consumer.put()), ozo::rcNotFound);
  auto producer = Producer(factory.get(), "q");
  ASSERT_EQ(Add(producer.get(), "mine"), ozo::rcOk);
  // A queue is identified by owner and name together, so another owner does not see this "q".
  EXPECT_EQ(factory->CreateAckConsumer("someone", "q", consumer.put()), ozo::rcNotFound);
  EXPECT_EQ(factory->CreateAckConsumer("vynclnt", "Q", consumer.put()), ozo::rcNotFound)
      << "names are compared exactly";
  EXPECT_EQ(Next(Consumer(factory.get(), "q").get()).data, "mine");
}

TEST_F(FactoryTest, ManagerListsAndRemovesOnlyItsOwnersQueues) {
  auto factory = OpenFactory();
  // Created out of order and with one capital letter, so the list below shows a sort by character
  // code: "Stream-c" comes first because 'S' sorts before 's'.
  for (const char* queue : {"stream-b", "stream-a", "Stream-c"}) {
    auto producer = Producer(factory.get(), queue);
    ASSERT_EQ(Add(producer.get(), queue), ozo::rcOk);
  }
  ozo::ref_ptr<ozo::IQueueProducer> foreign;
  // The same queue name under a second owner, which the removal of "stream-a" further down must
  // not touch.
  ASSERT_EQ(factory->CreateProducer("other", "stream-a", 0, foreign.put()), ozo::rcOk);
  ASSERT_EQ(Add(foreign.get(), "foreign"), ozo::rcOk);

  EXPECT_EQ(List(factory.get(), "vynclnt"),
            (std::vector<std::string>{"Stream-c", "stream-a", "stream-b"}));
  EXPECT_EQ(List(factory.get(), "nobody"), std::vector<std::string>{});

  ozo::ref_ptr<ozo::IQueueManager> manager;
  ASSERT_EQ(factory->CreateQueueManager("vynclnt", manager.put()), ozo::rcOk);
  EXPECT_EQ(manager->RemoveQueue("stream-a"), ozo::rcOk);
  // Removing a queue that is already gone is no failure; rcFalse says there was nothing to remove.
  EXPECT_EQ(manager->RemoveQueue("stream-a"), ozo::rcFalse);
  EXPECT_EQ(List(factory.get(), "vynclnt"), (std::vector<std::string>{"Stream-c", "stream-b"}));
  EXPECT_EQ(Next(Consumer(factory.get(), "stream-b").get()).data, "stream-b");

  // The manager and the producer each hold a share of the store, so releasing the factory alone
  // would leave the root locked and OpenFactory would fail.
  factory.reset();
  manager.reset();
  foreign.reset();
  auto reopened = OpenFactory();
  EXPECT_EQ(List(reopened.get(), "vynclnt"), (std::vector<std::string>{"Stream-c", "stream-b"}))
      << "removal is durable";
  ozo::ref_ptr<ozo::IAckConsumer> kept;
  ASSERT_EQ(reopened->CreateAckConsumer("other", "stream-a", kept.put()), ozo::rcOk);
  EXPECT_EQ(Next(kept.get()).data, "foreign") << "the other owner's queue of that name stays";
}

TEST_F(FactoryTest, EnumeratedNamesComeFromTheListsAllocator) {
  auto factory = OpenFactory();
  // Long enough not to fit inside the string object, so the name needs a block of its own from the
  // allocator.
  const std::string name(100, 'q');
  // The producer is dropped at once; the queue it created stays and can be listed.
  Producer(factory.get(), name.c_str());
  auto allocator = ozo::MakeHostObject<vyn_test::CountingAllocator>();
  ozo::ref_ptr<ozo::IQueueManager> manager;
  ASSERT_EQ(factory->CreateQueueManager("vynclnt", manager.put()), ozo::rcOk);
  {
    Names names{ozo::types::Allocator<ozo::types::string_t>(allocator.get())};
    // An entry left from earlier use: the size of 1 below shows that the list is emptied before it
    // is filled.
    names.emplace_back("stale", ozo::types::Allocator<char>(allocator.get()));
    ASSERT_EQ(manager->EnumerateQueues(names), ozo::rcOk);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], name.c_str());
    EXPECT_EQ(names[0].get_allocator().host(), allocator.get());
    // One block is the list's array, the other the 100 characters of the name. A string made with
    // the default allocator would leave the count at 1.
    EXPECT_EQ(allocator->LiveBlocks(), 2) << "the list and the long name";
  }
  // The block above ends the life of the list first, so whatever it took must be back by now.
  EXPECT_EQ(allocator->LiveBlocks(), 0);
}

TEST_F(FactoryTest, OneFactoryPerDataRootAndBadRootsAreRefused) {
  auto factory = OpenFactory();
  ozo::ref_ptr<ozo::IQueueFactory> second;
  EXPECT_EQ(cloud::CreateQueueFactory(root(), second, tracer()), ozo::rcLocked);
  EXPECT_FALSE(second);
  EXPECT_TRUE(tracer()->Contains("The lock is held by another owner"));
  factory.reset();
  // Releasing the first factory frees the root, and `second` now holds a factory on it.
  EXPECT_EQ(cloud::CreateQueueFactory(root(), second, tracer()), ozo::rcOk);

  EXPECT_EQ(cloud::CreateQueueFactory("", second, tracer()), ozo::rcInvalidArgument);
  // `second` held a working factory before this call, so this shows that a failed call empties the
  // out parameter too.
  EXPECT_FALSE(second);
  std::ofstream(root() / "plain_file") << "x";
  // Only the sign is checked, since the exact code comes from the file system error; failure codes
  // are negative.
  EXPECT_LT(cloud::CreateQueueFactory(root() / "plain_file", second, tracer()), 0);
  EXPECT_LT(cloud::CreateQueueFactory(root() / "plain_file" / "below", second, tracer()), 0);
  // Neither "new" nor "folder" exists yet, so more than one level has to be created.
  EXPECT_EQ(cloud::CreateQueueFactory(root() / "new" / "folder", second, tracer()), ozo::rcOk)
      << "missing folders are created";
  EXPECT_TRUE(std::filesystem::exists(root() / "new" / "folder" / "vynclnt_queues.db"));
}

}  // namespace
}  // namespace cloud_test
