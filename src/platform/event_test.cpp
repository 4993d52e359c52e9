/*
 * Checks the event through its returned error numbers: the flag's persistence across waits, the
 * timeout, the release of several threads, and the empty handle before Create and after Close.
 */
#include "platform/event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(ManualResetEventTest, StaysSetForEveryWaitUntilReset) {
  ManualResetEvent event;
  ASSERT_EQ(event.Create(false), kErrorSuccess);
  EXPECT_EQ(event.Wait(0), kErrorWaitTimeout);
  EXPECT_EQ(event.Set(), kErrorSuccess);
  EXPECT_EQ(event.Wait(0), kErrorSuccess);
  // Returns at once because the earlier waits did not consume the signal; an event that reset
  // itself would hang here.
  EXPECT_EQ(event.Wait(kInfiniteWait), kErrorSuccess);
  EXPECT_EQ(event.Reset(), kErrorSuccess);
  EXPECT_EQ(event.Wait(0), kErrorWaitTimeout);

  ManualResetEvent signalled;
  ASSERT_EQ(signalled.Create(true), kErrorSuccess);
  EXPECT_EQ(signalled.Wait(0), kErrorSuccess);
}

TEST(ManualResetEventTest, TimedWaitRunsOutAfterItsTime) {
  ManualResetEvent event;
  ASSERT_EQ(event.Create(false), kErrorSuccess);
  // Taken before the wait starts, so the measured span cannot come out shorter than the wait
  // itself.
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(event.Wait(20), kErrorWaitTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

TEST(ManualResetEventTest, SetReleasesEveryWaiter) {
  ManualResetEvent event;
  ASSERT_EQ(event.Create(false), kErrorSuccess);
  // Starts with a value Wait does not return, so an unwritten slot shows. The vector has its full
  // size before the threads start, and each writes its own element.
  std::vector<Win32Error> results(3, kErrorIoDevice);
  std::vector<std::thread> waiters;
  waiters.emplace_back([&] { results[0] = event.Wait(kInfiniteWait); });
  waiters.emplace_back([&] { results[1] = event.Wait(kInfiniteWait); });
  waiters.emplace_back([&] { results[2] = event.Wait(60000); });
  // May run before or after the threads begin to wait; the event stays set, so both orders pass.
  EXPECT_EQ(event.Set(), kErrorSuccess);
  for (std::thread& waiter : waiters) {
    waiter.join();
  }
  EXPECT_EQ(results, std::vector<Win32Error>(3, kErrorSuccess));
}

TEST(ManualResetEventTest, AnEmptyHandleFailsEveryOperation) {
  ManualResetEvent event;
  EXPECT_EQ(event.Set(), kErrorInvalidHandle);
  EXPECT_EQ(event.Reset(), kErrorInvalidHandle);
  EXPECT_EQ(event.Wait(0), kErrorInvalidHandle);
  EXPECT_EQ(event.Close(), kErrorInvalidHandle);
  ASSERT_EQ(event.Create(false), kErrorSuccess);
  EXPECT_EQ(event.Create(false), kErrorAlreadyInitialized);
  EXPECT_EQ(event.Close(), kErrorSuccess);
  EXPECT_EQ(event.Wait(0), kErrorInvalidHandle);
}

}  // namespace
}  // namespace platform
