/*
 * Tests the lock word directly and with competing threads, and the waiting schedule of SpinUntil
 * without real delays. For the schedule, a journal plays both the attempt and the sleep, so the
 * exact order of calls can be compared.
 */
#include "platform/spin_lock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(SpinLockTest, TryLockFailsWhileHeldAndSucceedsAfterUnlock) {
  SpinLock lock;
  EXPECT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

TEST(SpinLockTest, SerialisesThreadsPastTheBusyAttempts) {
  SpinLock lock;
  // A plain int, so increments that were not serialised could be lost; 4 threads times 2000 rounds
  // must give 8000.
  int counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        std::lock_guard guard(lock);
        ++counter;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(counter, 8000);
}

// Records the waiting of SpinUntil: each sleep with the attempts made before it.
struct SpinJournal {
  int attempts = 0;
  int succeed_at = 0;  // the attempt that succeeds
  std::vector<int> attempts_before_sleep;
  std::vector<uint32_t> sleeps;

  bool Attempt() {
    // Ends the test with an exception where SpinUntil would otherwise loop for ever after missing
    // the success.
    if (attempts > 3 * kSpinBusyAttempts) {
      throw std::runtime_error("the attempt that succeeds was not taken as success");
    }
    // Only the attempt with exactly this number succeeds; later ones fail again, so a success that
    // is ignored cannot be hidden by the next attempt.
    return ++attempts == succeed_at;
  }
  void Sleep(uint32_t milliseconds) {
    if (sleeps.size() > 100) {
      throw std::runtime_error("sleeps without attempts");
    }
    attempts_before_sleep.push_back(attempts);
    sleeps.push_back(milliseconds);
  }
  void Run(int success) {
    succeed_at = success;
    SpinUntil([this] { return Attempt(); }, [this](uint32_t ms) { Sleep(ms); });
  }
};

TEST(SpinLockTest, BusyAttemptsComeFirstThenOneMillisecondSleepBeforeEachFurtherAttempt) {
  SpinJournal journal;
  // Attempts 1 to 4000 fail back to back. Attempts 4001, 4002 and 4003 each follow a sleep, so the
  // journal notes 4000, 4001 and 4002 attempts before the three sleeps.
  journal.Run(kSpinBusyAttempts + 3);
  EXPECT_EQ(journal.attempts, kSpinBusyAttempts + 3);
  EXPECT_EQ(journal.attempts_before_sleep,
            (std::vector<int>{kSpinBusyAttempts, kSpinBusyAttempts + 1, kSpinBusyAttempts + 2}));
  EXPECT_EQ(journal.sleeps, (std::vector<uint32_t>{1, 1, 1}));
}

TEST(SpinLockTest, SuccessWithinTheBusyAttemptsNeverSleeps) {
  // The two ends of the busy phase: success at the first attempt and at the last one before
  // sleeping would start.
  for (int success : {1, kSpinBusyAttempts}) {
    SCOPED_TRACE(success);
    SpinJournal journal;
    journal.Run(success);
    EXPECT_EQ(journal.attempts, success);
    EXPECT_TRUE(journal.sleeps.empty());
  }
  EXPECT_EQ(kSpinBusyAttempts, 4000);
}

TEST(SpinLockTest, LockWithAttemptsTheLockWord) {
  SpinLock lock;
  int sleeps = 0;
  lock.LockWith([&](uint32_t) { ++sleeps; });
  EXPECT_EQ(sleeps, 0) << "a free lock is taken by the first attempt";
  EXPECT_FALSE(lock.try_lock()) << "LockWith returned without the lock";
  lock.unlock();
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

TEST(SpinLockTest, WaiterSleepsUntilTheHolderReleases) {
  SpinLock lock;
  lock.lock();
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    lock.lock();
    taken = true;
    lock.unlock();
  });
  // This thread still holds the lock, so the waiter cannot have set the flag, whether or not it
  // has started to run.
  EXPECT_FALSE(taken.load());
  lock.unlock();
  waiter.join();
  EXPECT_TRUE(taken.load());
}

}  // namespace
}  // namespace platform
