/*
 * Exercises the semaphore through its public operations: the limits Create accepts, the count as
 * Release reports it, the waking of blocked threads, and the empty handle. The count cannot be
 * read directly, so the tests infer it from the previous count that a successful Release hands
 * back.
 */
#include "platform/semaphore.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(SemaphoreTest, CreateChecksTheCounts) {
  struct Case {
    int32_t initial;
    int32_t maximum;
    Win32Error rc;
  };
  const Case cases[] = {
      {0, 1, kErrorSuccess},           {0, 0x7FFFFFFF, kErrorSuccess},
      {3, 3, kErrorSuccess},           {4, 3, kErrorInvalidParameter},
      {-1, 3, kErrorInvalidParameter}, {0, 0, kErrorInvalidParameter},
  };
  for (const Case& c : cases) {
    Semaphore semaphore;
    EXPECT_EQ(semaphore.Create(c.initial, c.maximum), c.rc) << c.initial << "/" << c.maximum;
  }
  Semaphore semaphore;
  ASSERT_EQ(semaphore.Create(0, 1), kErrorSuccess);
  // The arguments are valid, so only the semaphore already held can cause this failure.
  EXPECT_EQ(semaphore.Create(0, 1), kErrorAlreadyInitialized);
}

TEST(SemaphoreTest, WaitsTakeAndReleasesAddUnitsUpToTheMaximum) {
  Semaphore semaphore;
  ASSERT_EQ(semaphore.Create(2, 5), kErrorSuccess);
  int32_t previous = -1;
  EXPECT_EQ(semaphore.Release(1, &previous), kErrorSuccess);
  EXPECT_EQ(previous, 2);
  // The count is 2 + 1 = 3 here, so three waits return without blocking and leave 0.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(semaphore.Wait(), kErrorSuccess);
  }
  EXPECT_EQ(semaphore.Release(5, &previous), kErrorSuccess);
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(semaphore.Release(1, &previous), kErrorTooManyPosts);
  EXPECT_EQ(semaphore.Release(0), kErrorInvalidParameter);
  // The count was 5 and both refused releases added nothing; this wait makes it 4, which the next
  // release reports.
  EXPECT_EQ(semaphore.Wait(), kErrorSuccess);
  EXPECT_EQ(semaphore.Release(1, &previous), kErrorSuccess);
  EXPECT_EQ(previous, 4);
}

TEST(SemaphoreTest, ReleaseWakesAsManyWaitersAsUnits) {
  Semaphore semaphore;
  ASSERT_EQ(semaphore.Create(0, 0x7FFFFFFF), kErrorSuccess);
  std::vector<std::thread> waiters;
  // The start value is an error that Wait does not return, so a waiter that stored no result would
  // show up.
  std::vector<Win32Error> results(3, kErrorIoDevice);
  for (Win32Error& result : results) {
    waiters.emplace_back([&semaphore, &result] { result = semaphore.Wait(); });
  }
  // This may run before some threads have begun to wait; the units stay in the count, so late
  // waiters find theirs.
  EXPECT_EQ(semaphore.Release(3), kErrorSuccess);
  for (std::thread& waiter : waiters) {
    waiter.join();
  }
  EXPECT_EQ(results, std::vector<Win32Error>(3, kErrorSuccess));
  int32_t previous = -1;
  EXPECT_EQ(semaphore.Release(1, &previous), kErrorSuccess);
  // A previous count of 0 shows that the three waiters used up exactly three units.
  EXPECT_EQ(previous, 0);
}

TEST(SemaphoreTest, AnEmptyHandleFailsEveryOperation) {
  Semaphore semaphore;
  EXPECT_EQ(semaphore.Wait(), kErrorInvalidHandle);
  EXPECT_EQ(semaphore.Release(1), kErrorInvalidHandle);
  EXPECT_EQ(semaphore.Close(), kErrorInvalidHandle);
  ASSERT_EQ(semaphore.Create(1, 1), kErrorSuccess);
  EXPECT_EQ(semaphore.Close(), kErrorSuccess);
  EXPECT_EQ(semaphore.Wait(), kErrorInvalidHandle);
  EXPECT_EQ(semaphore.Create(0, 1), kErrorSuccess);
}

}  // namespace
}  // namespace platform
