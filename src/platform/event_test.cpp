#include "platform/event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(ManualResetEventTest, StaysSetForEveryWaitUntilReset) {
  ManualResetEvent event;
  ASSERT_EQ(event.Create(false), ozo::rcOk);
  EXPECT_EQ(event.Wait(0), ozo::rcFalse);
  EXPECT_EQ(event.Set(), ozo::rcOk);
  EXPECT_EQ(event.Wait(0), ozo::rcOk);
  EXPECT_EQ(event.Wait(kInfiniteWait), ozo::rcOk);
  EXPECT_EQ(event.Reset(), ozo::rcOk);
  EXPECT_EQ(event.Wait(0), ozo::rcFalse);

  ManualResetEvent signalled;
  ASSERT_EQ(signalled.Create(true), ozo::rcOk);
  EXPECT_EQ(signalled.Wait(0), ozo::rcOk);
}

TEST(ManualResetEventTest, TimedWaitRunsOutAfterItsTime) {
  ManualResetEvent event;
  ASSERT_EQ(event.Create(false), ozo::rcOk);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(event.Wait(20), ozo::rcFalse);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(ManualResetEventTest, SetReleasesEveryWaiter) {
  ManualResetEvent event;
  ASSERT_EQ(event.Create(false), ozo::rcOk);
  std::vector<ozo::ResultCode> results(3, ozo::rcUnexpected);
  std::vector<std::thread> waiters;
  waiters.emplace_back([&] { results[0] = event.Wait(kInfiniteWait); });
  waiters.emplace_back([&] { results[1] = event.Wait(kInfiniteWait); });
  waiters.emplace_back([&] { results[2] = event.Wait(60000); });
  EXPECT_EQ(event.Set(), ozo::rcOk);
  for (std::thread& waiter : waiters) {
    waiter.join();
  }
  EXPECT_EQ(results, std::vector<ozo::ResultCode>(3, ozo::rcOk));
}

TEST(ManualResetEventTest, AnEmptyHandleFailsEveryOperation) {
  ManualResetEvent event;
  EXPECT_EQ(event.Set(), ozo::rcPlatformInvalidHandle);
  EXPECT_EQ(event.Reset(), ozo::rcPlatformInvalidHandle);
  EXPECT_EQ(event.Wait(0), ozo::rcPlatformInvalidHandle);
  EXPECT_EQ(event.Close(), ozo::rcPlatformInvalidHandle);
  ASSERT_EQ(event.Create(false), ozo::rcOk);
  EXPECT_EQ(event.Create(false), ozo::rcInvalidState);
  EXPECT_EQ(event.Close(), ozo::rcOk);
  EXPECT_EQ(event.Wait(0), ozo::rcPlatformInvalidHandle);
}

}  // namespace
}  // namespace platform
