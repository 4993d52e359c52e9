/*
 * Tests thread handles through their life: start, repeated and concurrent waits, a wait by the
 * thread on itself, and closing while the thread runs. Latches hold the bodies back until the test
 * has reached the state it wants to check, so the results do not depend on timing.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <thread>

namespace platform {
namespace {

TEST(ThreadTest, CurrentThreadIdsDifferBetweenThreads) {
  uint32_t mine = CurrentThreadId();
  uint32_t other = 0;
  // The temporary thread is joined within this statement, so its id is written before it is
  // compared.
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_NE(mine, other);
  EXPECT_NE(mine, 0xFFFFFFFFu);
  EXPECT_EQ(mine, CurrentThreadId());
}

TEST(ThreadTest, WaitReturnsAfterTheBodyEndedAndCanBeRepeated) {
  Thread thread;
  std::atomic<bool> ran{false};
  ASSERT_EQ(thread.Start([&] { ran = true; }), kErrorSuccess);
  EXPECT_TRUE(thread.is_open());
  EXPECT_EQ(thread.Wait(), kErrorSuccess);
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(thread.Wait(), kErrorSuccess);
  // A thread that has ended is still held; the handle takes a new one only after Close.
  EXPECT_EQ(thread.Start([] {}), kErrorAlreadyInitialized);
  EXPECT_EQ(thread.Close(), kErrorSuccess);
  EXPECT_FALSE(thread.is_open());
  EXPECT_EQ(thread.Wait(), kErrorInvalidHandle);
  EXPECT_EQ(thread.Close(), kErrorInvalidHandle);
  EXPECT_EQ(thread.Start(nullptr), kErrorInvalidParameter);
}

TEST(ThreadTest, SeveralThreadsWaitForOneEnd) {
  Thread thread;
  // Keeps the body from ending until both waiter threads have been created.
  std::latch go(1);
  ASSERT_EQ(thread.Start([&] { go.wait(); }), kErrorSuccess);
  Win32Error first = kErrorIoDevice;
  Win32Error second = kErrorIoDevice;
  std::thread waiter1([&] { first = thread.Wait(); });
  std::thread waiter2([&] { second = thread.Wait(); });
  go.count_down();
  waiter1.join();
  waiter2.join();
  EXPECT_EQ(first, kErrorSuccess);
  EXPECT_EQ(second, kErrorSuccess);
}

TEST(ThreadTest, TheThreadItselfGetsAFailureInsteadOfADeadlock) {
  Thread thread;
  std::latch started(1);
  Win32Error own = kErrorSuccess;
  ASSERT_EQ(thread.Start([&] {
    started.wait();
    // Start lets the body run only once the handle is complete, so the body can find its own
    // thread in it and be refused.
    own = thread.Wait();
  }),
            kErrorSuccess);
  started.count_down();
  EXPECT_EQ(thread.Wait(), kErrorSuccess);
  // Reading this without a lock is fine because the wait above has joined the thread that wrote
  // it.
  EXPECT_NE(own, kErrorSuccess);
}

TEST(ThreadTest, AClosedHandleLeavesTheThreadRunning) {
  // After Close nobody can join the thread, so it may outlive this function; it shares ownership
  // of the latch and promise instead of referring to locals.
  auto go = std::make_shared<std::latch>(1);
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> done = finished->get_future();
  {
    Thread thread;
    ASSERT_EQ(thread.Start([go, finished] {
      go->wait();
      finished->set_value();
    }),
              kErrorSuccess);
    EXPECT_EQ(thread.Close(), kErrorSuccess);
  }
  go->count_down();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace platform
