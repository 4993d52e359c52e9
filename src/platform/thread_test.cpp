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
  std::thread([&] { other = CurrentThreadId(); }).join();
  EXPECT_NE(mine, other);
  EXPECT_NE(mine, 0xFFFFFFFFu);
  EXPECT_EQ(mine, CurrentThreadId());
}

TEST(ThreadTest, WaitReturnsAfterTheBodyEndedAndCanBeRepeated) {
  Thread thread;
  std::atomic<bool> ran{false};
  ASSERT_EQ(thread.Start([&] { ran = true; }), ozo::rcOk);
  EXPECT_TRUE(thread.is_open());
  EXPECT_EQ(thread.Wait(), ozo::rcOk);
  EXPECT_TRUE(ran.load());
  EXPECT_EQ(thread.Wait(), ozo::rcOk);
  EXPECT_EQ(thread.Start([] {}), ozo::rcInvalidState);
  EXPECT_EQ(thread.Close(), ozo::rcOk);
  EXPECT_FALSE(thread.is_open());
  EXPECT_EQ(thread.Wait(), ozo::rcPlatformInvalidHandle);
  EXPECT_EQ(thread.Close(), ozo::rcPlatformInvalidHandle);
  EXPECT_EQ(thread.Start(nullptr), ozo::rcInvalidArgument);
}

TEST(ThreadTest, SeveralThreadsWaitForOneEnd) {
  Thread thread;
  std::latch go(1);
  ASSERT_EQ(thread.Start([&] { go.wait(); }), ozo::rcOk);
  ozo::ResultCode first = ozo::rcUnexpected;
  ozo::ResultCode second = ozo::rcUnexpected;
  std::thread waiter1([&] { first = thread.Wait(); });
  std::thread waiter2([&] { second = thread.Wait(); });
  go.count_down();
  waiter1.join();
  waiter2.join();
  EXPECT_EQ(first, ozo::rcOk);
  EXPECT_EQ(second, ozo::rcOk);
}

TEST(ThreadTest, TheThreadItselfGetsAFailureInsteadOfADeadlock) {
  Thread thread;
  std::latch started(1);
  ozo::ResultCode own = ozo::rcOk;
  ASSERT_EQ(thread.Start([&] {
    started.wait();
    own = thread.Wait();
  }),
            ozo::rcOk);
  started.count_down();
  EXPECT_EQ(thread.Wait(), ozo::rcOk);
  EXPECT_TRUE(ozo::Failed(own));
}

TEST(ThreadTest, AClosedHandleLeavesTheThreadRunning) {
  auto go = std::make_shared<std::latch>(1);
  auto finished = std::make_shared<std::promise<void>>();
  std::future<void> done = finished->get_future();
  {
    Thread thread;
    ASSERT_EQ(thread.Start([go, finished] {
      go->wait();
      finished->set_value();
    }),
              ozo::rcOk);
    EXPECT_EQ(thread.Close(), ozo::rcOk);
  }
  go->count_down();
  EXPECT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace platform
