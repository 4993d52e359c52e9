// The queue sender under threads: answers on the sender's threads while cycles wait, Send
// calls during cycles, answers while the final release begins, and Send racing the final
// release.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pqueue/pqueue_test_host.h"

namespace vyn {
namespace {

using vyn_test::Answer;

class PQueueStressTest : public vyn_test::PQueueTestHost {};

// The main thread plays the timer by calling Fire in a loop while two threads send and the answers
// arrive on others.
TEST_F(PQueueStressTest, AnswersOnOtherThreadsWhileSendsAndCyclesGoOn) {
  const std::u16string streams[] = {u"alpha", u"beta", u"gamma"};
  for (const std::u16string& stream : streams) {
    policy_->AddStream(stream, "S");
  }
  sender_->SetDelivery(vyn_test::Delivery::kOnAnswerThread);
  // The service refuses each record the first time it sees it and accepts it afterwards.
  std::set<std::string> seen;  // used under the sender's lock
  // insert().second is true for a new record, so each one is refused on its first trip and
  // accepted when it comes back from its queue.
  sender_->SetScript([&seen](const std::string& data) {
    return seen.insert(data).second ? Answer::kNegative : Answer::kPositive;
  });
  auto sender = CreateSender();
  constexpr int kThreads = 2;
  constexpr int kRecords = 150;
  std::atomic<int> finished{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) {
        // Thread and index make each record unique, which the script relies on. The padding grows
        // from 0 to 149 * 7 = 1043 bytes.
        std::string data = std::to_string(t) + "-" + std::to_string(i) + std::string(i * 7, 'x');
        EXPECT_EQ(Send(sender.get(), streams[i % 3], data), ozo::rcOk);
      }
      ++finished;
    });
  }
  int cycles = 0;
  // The counter is read before the timer: once both threads are done, no Send can arm it again, so
  // idle then means drained. Idle alone may be a gap between Sends. The bound turns a hang into a
  // failed check.
  for (int spin = 0; spin < 1000000 && (finished.load() < kThreads || timer_->Armed()); ++spin) {
    if (timer_->Fire()) {
      ++cycles;
    } else {
      std::this_thread::yield();
    }
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_FALSE(timer_->Armed());
  EXPECT_GT(cycles, 1);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kRecords));
  for (const char* queue : {"alpha", "beta", "gamma"}) {
    EXPECT_TRUE(QueueItems(queue).empty()) << queue;
  }
  EXPECT_EQ(sender_->Outstanding(), 0);
}

// Items left from one round are sent again in the next. With four answered each time, 4, 8 and
// then 12 stay queued.
TEST_F(PQueueStressTest, AnswersWhileTheFinalReleaseBeginsLoseNoItem) {
  policy_->AddStream(u"alpha", "S");
  sender_->SetScript([](const std::string&) { return Answer::kHeld; });
  constexpr int kRounds = 3;
  constexpr int kItems = 8;
  int remaining = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::latch waiting(1);
    std::atomic<bool> told{false};
    // Set anew each round, because it refers to that round's latch and flag.
    sender_->SetFlushHook([&] {
      if (!told.exchange(true)) {
        waiting.count_down();
      }
    });
    auto sender = CreateSender();
    for (int i = 0; i < kItems; ++i) {
      ASSERT_EQ(Send(sender.get(), u"alpha", "r" + std::to_string(round) + "-" + std::to_string(i)),
                ozo::rcOk);
    }
    remaining += kItems;
    std::thread cycle([&] { timer_->Fire(); });
    waiting.wait();
    // Half the answers come while the release begins; the others never come.
    int answered = 0;
    // The release may cancel requests first, so the test uses the returned number, not kItems / 2.
    // A plain int will do, as it is read after the join.
    std::thread answers([&] { answered = sender_->AnswerHeld(ozo::rcOk, kItems / 2); });
    sender.reset();
    answers.join();
    cycle.join();
    sender_->JoinAnswerThreads();
    remaining -= answered;
    EXPECT_EQ(sender_->Outstanding(), 0);
    EXPECT_EQ(static_cast<int>(QueueItems("alpha").size()), remaining);
  }
  EXPECT_EQ(queues_->Unsettled(), 0);
  EXPECT_EQ(queues_->SettledAgain(), 0);
}

TEST_F(PQueueStressTest, SendRacingTheFinalReleaseIsStoredOrRefused) {
  constexpr int kRounds = 5;
  constexpr int kThreads = 4;
  for (int round = 0; round < kRounds; ++round) {
    // A stream and queue for each round keep earlier records out of the count.
    std::u16string stream = u"race" + std::u16string(1, static_cast<char16_t>(u'0' + round));
    std::string queue = "race" + std::to_string(round);
    policy_->AddStream(stream, "S");
    auto sender = CreateSender();
    IPQueueSender* raw = sender.get();
    std::latch started(kThreads);
    std::latch done(kThreads);
    std::atomic<int> stored{0};
    std::atomic<int> refused{0};
    // The release goes on only when every thread has stopped sending, so no Send outlives it.
    timer_->SetRemoveHook([&] { done.wait(); });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        started.count_down();
        // A thread stops at its first refusal or after 3000 records, so the hook's wait comes to
        // an end.
        for (int i = 0; i < 3000; ++i) {
          ozo::ResultCode rc = Send(raw, stream, std::to_string(t) + "/" + std::to_string(i));
          if (rc == ozo::rcInvalidState) {
            ++refused;
            break;
          }
          EXPECT_EQ(rc, ozo::rcOk);
          ++stored;
        }
        done.count_down();
      });
    }
    started.wait();
    sender.reset();
    for (std::thread& thread : threads) {
      thread.join();
    }
    // The hook refers to this round's latch, which is about to go out of scope.
    timer_->SetRemoveHook({});
    EXPECT_GT(refused.load(), 0) << "round " << round << ": no Send met the release";
    // Each Send that returned rcOk must have its record in the queue, even one accepted just
    // before the release.
    EXPECT_EQ(static_cast<int>(QueueItems(queue).size()), stored.load()) << "round " << round;
  }
}

}  // namespace
}  // namespace vyn
