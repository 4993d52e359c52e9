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
    ozo::ResultCode rc;
  };
  const Case cases[] = {
      {0, 1, ozo::rcOk},
      {0, 0x7FFFFFFF, ozo::rcOk},
      {3, 3, ozo::rcOk},
      {4, 3, ozo::rcInvalidArgument},
      {-1, 3, ozo::rcInvalidArgument},
      {0, 0, ozo::rcInvalidArgument},
  };
  for (const Case& c : cases) {
    Semaphore semaphore;
    EXPECT_EQ(semaphore.Create(c.initial, c.maximum), c.rc) << c.initial << "/" << c.maximum;
  }
  Semaphore semaphore;
  ASSERT_EQ(semaphore.Create(0, 1), ozo::rcOk);
  EXPECT_EQ(semaphore.Create(0, 1), ozo::rcInvalidState);
}

TEST(SemaphoreTest, WaitsTakeAndReleasesAddUnitsUpToTheMaximum) {
  Semaphore semaphore;
  ASSERT_EQ(semaphore.Create(2, 5), ozo::rcOk);
  int32_t previous = -1;
  EXPECT_EQ(semaphore.Release(1, &previous), ozo::rcOk);
  EXPECT_EQ(previous, 2);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(semaphore.Wait(), ozo::rcOk);
  }
  EXPECT_EQ(semaphore.Release(5, &previous), ozo::rcOk);
  EXPECT_EQ(previous, 0);
  EXPECT_EQ(semaphore.Release(1, &previous), ozo::rcPlatformUnspecified);
  EXPECT_EQ(semaphore.Release(0), ozo::rcInvalidArgument);
  EXPECT_EQ(semaphore.Wait(), ozo::rcOk);
  EXPECT_EQ(semaphore.Release(1, &previous), ozo::rcOk);
  EXPECT_EQ(previous, 4);
}

TEST(SemaphoreTest, ReleaseWakesAsManyWaitersAsUnits) {
  Semaphore semaphore;
  ASSERT_EQ(semaphore.Create(0, 0x7FFFFFFF), ozo::rcOk);
  std::vector<std::thread> waiters;
  std::vector<ozo::ResultCode> results(3, ozo::rcUnexpected);
  for (ozo::ResultCode& result : results) {
    waiters.emplace_back([&semaphore, &result] { result = semaphore.Wait(); });
  }
  EXPECT_EQ(semaphore.Release(3), ozo::rcOk);
  for (std::thread& waiter : waiters) {
    waiter.join();
  }
  EXPECT_EQ(results, std::vector<ozo::ResultCode>(3, ozo::rcOk));
  int32_t previous = -1;
  EXPECT_EQ(semaphore.Release(1, &previous), ozo::rcOk);
  EXPECT_EQ(previous, 0);
}

TEST(SemaphoreTest, AnEmptyHandleFailsEveryOperation) {
  Semaphore semaphore;
  EXPECT_EQ(semaphore.Wait(), ozo::rcPlatformInvalidHandle);
  EXPECT_EQ(semaphore.Release(1), ozo::rcPlatformInvalidHandle);
  EXPECT_EQ(semaphore.Close(), ozo::rcPlatformInvalidHandle);
  ASSERT_EQ(semaphore.Create(1, 1), ozo::rcOk);
  EXPECT_EQ(semaphore.Close(), ozo::rcOk);
  EXPECT_EQ(semaphore.Wait(), ozo::rcPlatformInvalidHandle);
  EXPECT_EQ(semaphore.Create(0, 1), ozo::rcOk);
}

}  // namespace
}  // namespace platform
