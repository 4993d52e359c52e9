/*
 * Runs six reader and three writer threads against one lock and looks for broken exclusion in two
 * ways: by counting who is inside, and by a pair of plain integers that writers change one after
 * the other. Threads only record violations; the checks come after the joins, when the counters
 * must be back at rest.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "ozo/system/sync/rw_lock.h"

namespace ozo {
namespace {

TEST(RWLockStressTest, WritersHoldAloneAndReadersNeverSeeAHalfWrite) {
  constexpr int kReaders = 6;
  constexpr int kWriters = 3;
  constexpr int kRounds = 3000;
  // Slow runs stop early, so the totals are compared with completed_writes and not with 3 * 3000 =
  // 9000.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);

  RWLock lock;
  ASSERT_EQ(lock.Create(), rcOk);
  std::atomic<int> readers_inside{0};
  std::atomic<int> writers_inside{0};
  std::atomic<int> violations{0};
  std::atomic<int> failures{0};
  std::atomic<int64_t> completed_writes{0};
  // Guarded by the lock only: ThreadSanitizer reports any access the lock fails to order.
  int64_t first = 0;
  int64_t second = 0;

  // Holds the threads back until all nine have started, for the most contention.
  std::latch start(kReaders + kWriters);
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds && std::chrono::steady_clock::now() < deadline; ++i) {
        if (Failed(lock.LockShared())) {
          ++failures;
          return;
        }
        ++readers_inside;
        if (writers_inside.load() != 0 || first != second) {
          ++violations;
        }
        // Comes before Unlock, or the next writer could count a reader that has already finished.
        --readers_inside;
        lock.Unlock();
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds && std::chrono::steady_clock::now() < deadline; ++i) {
        if (Failed(lock.LockExclusive())) {
          ++failures;
          return;
        }
        if (writers_inside.fetch_add(1) != 0 || readers_inside.load() != 0) {
          ++violations;
        }
        ++first;
        // Widens the moment in which first is one ahead of second, so a wrongly admitted reader is
        // likelier to notice.
        std::this_thread::yield();
        ++second;
        ++completed_writes;
        --writers_inside;
        lock.Unlock();
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }

  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(first, completed_writes.load());
  EXPECT_EQ(second, completed_writes.load());
  EXPECT_GT(completed_writes.load(), 0);
  EXPECT_EQ(lock.State(), 0);
  EXPECT_EQ(lock.WaitingReaders(), 0);
  EXPECT_EQ(lock.WaitingWriters(), 0);
  EXPECT_EQ(lock.WriterThread(), RWLock::kNoWriter);
  lock.Destroy();
}

}  // namespace
}  // namespace ozo
