#include "platform/spin_lock.h"

#include <gtest/gtest.h>

#include <mutex>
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

TEST(SpinLockTest, WaiterSleepsUntilTheHolderReleases) {
  SpinLock lock;
  lock.lock();
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    lock.lock();
    taken = true;
    lock.unlock();
  });
  EXPECT_FALSE(taken.load());
  lock.unlock();
  waiter.join();
  EXPECT_TRUE(taken.load());
}

}  // namespace
}  // namespace platform
