// Producers, consumers and a manager working on the queues from several threads at once.
#include <atomic>
#include <chrono>
#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cloud/queue_test_fixture.h"

namespace cloud_test {
namespace {

using QueueStressTest = QueueTest;

constexpr int kProducers = 3;
constexpr int kItemsPerProducer = 300;
constexpr int kTotal = kProducers * kItemsPerProducer;
// Bounds the consumers' loops: with an item lost, the acknowledged count would never reach 900 and
// the threads could not be joined.
constexpr auto kTimeLimit = std::chrono::seconds(60);

TEST_F(QueueStressTest, EveryItemIsAcknowledgedExactlyOnceUnderConcurrentUse) {
  auto factory = OpenFactory();
  Producer(factory.get(), "q");
  auto shared_consumer = Consumer(factory.get(), "q");
  auto own_consumer = Consumer(factory.get(), "q");
  const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;

  std::atomic<int> acknowledged{0};
  std::atomic<int> rolled_back{0};
  std::atomic<int> failures{0};
  std::mutex seen_mutex;
  std::map<std::string, int> seen;
  // Three producers, three consumer threads and the manager thread make 7, which is kProducers +
  // 4. A thread that did not arrive would leave the others waiting forever, so threads arrive even
  // after a failed creation.
  std::latch start(kProducers + 4);
  std::vector<std::thread> threads;

  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      ozo::ref_ptr<ozo::IQueueProducer> producer;
      if (factory->CreateProducer("vynclnt", "q", 0, producer.put()) != ozo::rcOk) {
        ++failures;
      }
      start.arrive_and_wait();
      for (int i = 0; producer && i < kItemsPerProducer; ++i) {
        // The texts run from "p0:0" to "p2:299" and are all different, which lets `seen` tell a
        // repeated item from a new one.
        if (Add(producer.get(), "p" + std::to_string(p) + ":" + std::to_string(i)) != ozo::rcOk) {
          ++failures;
        }
      }
    });
  }
  // The shared consumer is listed twice so that two threads call one object at the same time,
  // while the third thread competes through its own.
  for (ozo::IAckConsumer* consumer :
       {shared_consumer.get(), shared_consumer.get(), own_consumer.get()}) {
    threads.emplace_back([&, consumer] {
      start.arrive_and_wait();
      int handed_out = 0;
      while (acknowledged.load() < kTotal && std::chrono::steady_clock::now() < deadline) {
        Handed handed = Next(consumer);
        // An empty queue is not the end: producers may still be adding, and an item held by
        // another thread may be rolled back.
        if (handed.rc == ozo::rcFalse) {
          std::this_thread::yield();
          continue;
        }
        if (handed.rc != ozo::rcOk) {
          ++failures;
          continue;
        }
        // Every fourth item a thread receives goes back to the queue. It is not entered in `seen`,
        // as it must be handed out again before it can be acknowledged.
        if (++handed_out % 4 == 0) {
          if (consumer->Rollback(handed.token) != ozo::rcOk) {
            ++failures;
          }
          ++rolled_back;
          continue;
        }
        if (consumer->Ack(handed.token) != ozo::rcOk) {
          ++failures;
          continue;
        }
        {
          // Counted only after a successful Ack, so a count of 2 means that one item was
          // acknowledged twice.
          std::lock_guard lock(seen_mutex);
          ++seen[handed.data];
        }
        ++acknowledged;
      }
    });
  }
  // A manager lists the queues and removes and recreates another one meanwhile.
  threads.emplace_back([&] {
    ozo::ref_ptr<ozo::IQueueManager> manager;
    if (factory->CreateQueueManager("vynclnt", manager.put()) != ozo::rcOk) {
      ++failures;
    }
    start.arrive_and_wait();
    for (int round = 0; manager && round < 200 && acknowledged.load() < kTotal; ++round) {
      ozo::ref_ptr<ozo::IQueueProducer> side;
      ozo::types::vector_t<ozo::types::string_t> names;
      if (factory->CreateProducer("vynclnt", "side", 0, side.put()) != ozo::rcOk ||
          Add(side.get(), "side item") != ozo::rcOk ||
          manager->EnumerateQueues(names) != ozo::rcOk ||
          manager->RemoveQueue("side") != ozo::rcOk) {
        ++failures;
      }
    }
  });
  for (std::thread& thread : threads) {
    thread.join();
  }

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(acknowledged.load(), kTotal);
  EXPECT_GT(rolled_back.load(), 0);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kTotal));
  for (const auto& [data, count] : seen) {
    EXPECT_EQ(count, 1) << data;
  }
  EXPECT_EQ(Next(own_consumer.get()).rc, ozo::rcFalse);

  // The lock file allows one store per database, so the consumers and the factory are released
  // before a second factory opens it. An item whose delete had not been stored would be handed out
  // again there.
  shared_consumer.reset();
  own_consumer.reset();
  factory.reset();
  EXPECT_EQ(Next(Consumer(OpenFactory().get(), "q").get()).rc, ozo::rcFalse)
      << "every acknowledgement is durable";
}

}  // namespace
}  // namespace cloud_test
