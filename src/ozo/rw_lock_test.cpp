/*
 * Checks the lock's counters, its order of hand-over and its failure results, step by step. The
 * test thread usually holds the lock first, then starts Holder threads that queue up behind it,
 * and polls the waiting counters to know when they are in line. Each unlock is then a controlled
 * step whose effect on the state can be checked exactly. Promises and futures carry the progress
 * between the threads, with time limits on the test's own waits.
 */
#include "ozo/system/sync/rw_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "platform/thread.h"

namespace ozo {
namespace {

using std::chrono_literals::operator""s;

// Polls `condition` until it holds, for at most ten seconds.
template <class Condition>
bool Eventually(Condition condition) {
  // The limit turns a condition that never comes true into a failed test instead of an endless
  // loop.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

// A thread that takes the lock, reports it, holds it until told, then unlocks.
class Holder {
 public:
  Holder(RWLock& lock, bool exclusive)
      : thread_([this, &lock, exclusive] {
          // Stored before the promise is set, so a test that has seen acquired_future_ become
          // ready can read the id without a race.
          thread_id_ = platform::CurrentThreadId();
          acquired_.set_value(exclusive ? lock.LockExclusive() : lock.LockShared());
          release_.get_future().wait();
          unlocked_.set_value(lock.Unlock());
        }) {}
  // Calls Release again in case the test ended early; without it the thread would wait for
  // release_ and join would not return.
  ~Holder() {
    Release();
    thread_.join();
  }

  // True once the thread holds the lock (waiting at most ten seconds).
  bool Acquired() {
    return acquired_future_.wait_for(10s) == std::future_status::ready &&
           acquired_future_.get() == rcOk;
  }
  // True when the thread holds the lock already.
  bool HoldsNow() const { return acquired_future_.wait_for(0s) == std::future_status::ready; }
  // Tells the thread to unlock and waits (at most ten seconds) until it has.
  bool Release() {
    // A promise accepts one value and throws on a second, and the destructor calls this again
    // after a test already has.
    if (!released_) {
      released_ = true;
      release_.set_value();
    }
    return unlocked_future_.wait_for(10s) == std::future_status::ready &&
           unlocked_future_.get() == rcOk;
  }
  // The thread's id; valid once Acquired().
  uint32_t thread_id() const { return thread_id_; }

 private:
  std::promise<ResultCode> acquired_;
  // Shared, because get() may run more than once on it; a plain future gives up its value at the
  // first call.
  std::shared_future<ResultCode> acquired_future_ = acquired_.get_future().share();
  std::promise<void> release_;
  std::promise<ResultCode> unlocked_;
  std::shared_future<ResultCode> unlocked_future_ = unlocked_.get_future().share();
  bool released_ = false;
  uint32_t thread_id_ = 0;
  // Declared last so that the promises, futures and flags exist before the thread starts using
  // them.
  std::thread thread_;
};

class RWLockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(lock_.Create(), rcOk); }
  void TearDown() override { lock_.Destroy(); }

  RWLock lock_;
};

TEST_F(RWLockTest, CreateStartsFree) {
  EXPECT_EQ(lock_.State(), 0);
  EXPECT_EQ(lock_.WaitingReaders(), 0);
  EXPECT_EQ(lock_.WaitingWriters(), 0);
  // Written as a number to pin the value of kNoWriter itself; the other tests compare with the
  // constant.
  EXPECT_EQ(lock_.WriterThread(), 0xFFFFFFFFu);
}

// One thread takes the shared lock twice, and the state counts both: holds are counted, not
// threads, and each needs its own Unlock.
TEST_F(RWLockTest, ReadersShareAndAWriterHoldsAlone) {
  EXPECT_EQ(lock_.LockShared(), rcOk);
  EXPECT_EQ(lock_.LockShared(), rcOk);
  EXPECT_EQ(lock_.State(), 2);
  EXPECT_EQ(lock_.WriterThread(), RWLock::kNoWriter);
  EXPECT_EQ(lock_.Unlock(), rcOk);
  EXPECT_EQ(lock_.Unlock(), rcOk);
  EXPECT_EQ(lock_.State(), 0);

  EXPECT_EQ(lock_.LockExclusive(), rcOk);
  EXPECT_EQ(lock_.State(), -1);
  EXPECT_EQ(lock_.WriterThread(), platform::CurrentThreadId());
  EXPECT_EQ(lock_.Unlock(), rcOk);
  EXPECT_EQ(lock_.State(), 0);
  EXPECT_EQ(lock_.WriterThread(), RWLock::kNoWriter);
  EXPECT_EQ(lock_.WaitingReaders(), 0);
  EXPECT_EQ(lock_.WaitingWriters(), 0);
}

// The state runs 2, 1, -1, 2, 1, 0: two readers leave, the writer takes over, then both queued
// readers enter together and leave one by one.
TEST_F(RWLockTest, TheLastReaderHandsOverToTheWriterAndTheWriterToAllReaders) {
  ASSERT_EQ(lock_.LockShared(), rcOk);
  ASSERT_EQ(lock_.LockShared(), rcOk);

  Holder writer(lock_, true);
  // The writer must be in line before the readers start, or they would join the two current
  // holders at once.
  ASSERT_TRUE(Eventually([&] { return lock_.WaitingWriters() == 1; }));
  Holder reader3(lock_, false);
  ASSERT_TRUE(Eventually([&] { return lock_.WaitingReaders() == 1; }));
  Holder reader4(lock_, false);
  ASSERT_TRUE(Eventually([&] { return lock_.WaitingReaders() == 2; }));
  // Readers hold the lock, yet the new readers wait behind the writer.
  EXPECT_EQ(lock_.State(), 2);
  EXPECT_FALSE(reader3.HoldsNow());

  ASSERT_EQ(lock_.Unlock(), rcOk);
  EXPECT_EQ(lock_.State(), 1);
  EXPECT_EQ(lock_.WaitingWriters(), 1);
  ASSERT_EQ(lock_.Unlock(), rcOk);
  // The hand-over took place inside Unlock: the writer owns the lock before it wakes.
  EXPECT_EQ(lock_.State(), -1);
  EXPECT_EQ(lock_.WaitingWriters(), 0);
  EXPECT_EQ(lock_.WaitingReaders(), 2);
  ASSERT_TRUE(writer.Acquired());
  EXPECT_EQ(lock_.WriterThread(), writer.thread_id());
  EXPECT_EQ(lock_.WaitingReaders(), 2);
  EXPECT_FALSE(reader3.HoldsNow());
  EXPECT_FALSE(reader4.HoldsNow());

  // Release returns after the thread's Unlock has finished, so the new state can be checked
  // without polling.
  ASSERT_TRUE(writer.Release());
  EXPECT_EQ(lock_.State(), 2);
  EXPECT_EQ(lock_.WaitingReaders(), 0);
  EXPECT_EQ(lock_.WriterThread(), RWLock::kNoWriter);
  EXPECT_TRUE(reader3.Acquired());
  EXPECT_TRUE(reader4.Acquired());
  EXPECT_TRUE(reader3.Release());
  EXPECT_TRUE(reader4.Release());
  EXPECT_EQ(lock_.State(), 0);
}

// The reader queues first and the writer second, yet Unlock serves the writer: the state goes to
// -1 while the reader still waits, and to 1 when the writer leaves.
TEST_F(RWLockTest, AWaitingWriterGoesBeforeReadersThatCameEarlier) {
  ASSERT_EQ(lock_.LockExclusive(), rcOk);
  Holder reader(lock_, false);
  ASSERT_TRUE(Eventually([&] { return lock_.WaitingReaders() == 1; }));
  Holder writer(lock_, true);
  ASSERT_TRUE(Eventually([&] { return lock_.WaitingWriters() == 1; }));

  ASSERT_EQ(lock_.Unlock(), rcOk);
  EXPECT_EQ(lock_.State(), -1);
  EXPECT_EQ(lock_.WaitingReaders(), 1);
  ASSERT_TRUE(writer.Acquired());
  EXPECT_FALSE(reader.HoldsNow());

  ASSERT_TRUE(writer.Release());
  EXPECT_EQ(lock_.State(), 1);
  EXPECT_TRUE(reader.Acquired());
  EXPECT_TRUE(reader.Release());
  EXPECT_EQ(lock_.State(), 0);
}

// With no readers about, the lock passes straight from one writer to the next, and the recorded
// thread id has to follow.
TEST_F(RWLockTest, AWriterWaitsForTheWriterBeforeIt) {
  ASSERT_EQ(lock_.LockExclusive(), rcOk);
  Holder writer(lock_, true);
  ASSERT_TRUE(Eventually([&] { return lock_.WaitingWriters() == 1; }));
  EXPECT_FALSE(writer.HoldsNow());
  ASSERT_EQ(lock_.Unlock(), rcOk);
  ASSERT_TRUE(writer.Acquired());
  EXPECT_EQ(lock_.WriterThread(), writer.thread_id());
  ASSERT_TRUE(writer.Release());
  EXPECT_EQ(lock_.State(), 0);
  EXPECT_EQ(lock_.WriterThread(), RWLock::kNoWriter);
}

// The first LockExclusive finds the lock free and needs no gate. After Destroy the state is still
// -1, so both later calls have to wait, and the closed gates give them an error instead of
// blocking.
TEST_F(RWLockTest, WaitsOnClosedGatesReportTheFailure) {
  ASSERT_EQ(lock_.LockExclusive(), rcOk);
  lock_.Destroy();
  EXPECT_EQ(lock_.LockShared(), rcPlatformInvalidHandle);
  EXPECT_EQ(lock_.LockExclusive(), rcPlatformInvalidHandle);
  EXPECT_EQ(lock_.WriterThread(), platform::CurrentThreadId());
}

}  // namespace
}  // namespace ozo
