/*
 * Checks that the scoped guards take a lock on construction, give it back on destruction, and turn
 * failing lock codes into CheckResultFailedException. A real RWLock shows the lock state during
 * and after a guard's scope; ScriptedLock returns chosen codes and counts calls, which makes a
 * failing unlock easy to produce.
 */
#include "ozo/system/sync/lock_traits.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "platform/thread.h"

namespace ozo {
namespace {

// A lock whose answers the test chooses.
struct ScriptedLock {
  ResultCode LockShared() {
    ++locks;
    return lock_result;
  }
  ResultCode LockExclusive() {
    ++locks;
    return lock_result;
  }
  ResultCode Unlock() {
    ++unlocks;
    return unlock_result;
  }

  // Set by a test before the guard runs; the two counters below are what it reads afterwards.
  ResultCode lock_result = rcOk;
  ResultCode unlock_result = rcOk;
  int locks = 0;
  int unlocks = 0;
};

// Expects `e` to be the lock adapters' failure with `code`.
void ExpectLockFailure(const CheckResultFailedException& e, ResultCode code) {
  EXPECT_EQ(e.Code(), code);
  EXPECT_TRUE(e.Message().empty());
  // The raise site is a fixed path and line, not the place where the guard was used.
  EXPECT_STREQ(e.File(), "include/ozo/system/sync/lock_traits");
  EXPECT_EQ(e.Line(), 40);
  EXPECT_STREQ(e.what(), "CheckResultFailedException");
}

TEST(LockTraitsTest, GuardsHoldTheLockForTheirScope) {
  RWLock lock;
  ASSERT_EQ(lock.Create(), rcOk);
  {
    SharedLockGuard first(lock);
    SharedLockGuard second(lock);
    // A positive state counts the shared holders; -1 below means one exclusive holder.
    EXPECT_EQ(lock.State(), 2);
  }
  EXPECT_EQ(lock.State(), 0);
  {
    ExclusiveLockGuard hold(lock);
    EXPECT_EQ(lock.State(), -1);
    EXPECT_EQ(lock.WriterThread(), platform::CurrentThreadId());
  }
  EXPECT_EQ(lock.State(), 0);
  EXPECT_EQ(lock.WriterThread(), RWLock::kNoWriter);
  lock.Destroy();
}

TEST(LockTraitsTest, AFailingWaitRaisesWithTheLocksCode) {
  RWLock lock;
  ASSERT_EQ(lock.Create(), rcOk);
  ASSERT_EQ(lock.LockExclusive(), rcOk);
  // Destroying the lock while it is held exclusively makes the later waits fail with an invalid
  // handle, and leaves the state at -1 for the last check.
  lock.Destroy();
  try {
    SharedLockGuard hold(lock);
    ADD_FAILURE() << "no exception";
  } catch (const CheckResultFailedException& e) {
    ExpectLockFailure(e, rcPlatformInvalidHandle);
  }
  try {
    ExclusiveLockGuard hold(lock);
    ADD_FAILURE() << "no exception";
  } catch (const CheckResultFailedException& e) {
    ExpectLockFailure(e, rcPlatformInvalidHandle);
  }
  // A guard that did not get the lock does not unlock it.
  EXPECT_EQ(lock.State(), -1);
}

TEST(LockTraitsTest, AFailingUnlockRaisesUnlessAnotherExceptionIsLeaving) {
  ScriptedLock lock;
  lock.unlock_result = rcUnexpected;
  bool raised = false;
  try {
    // The lock succeeds; the exception comes from the guard's destructor at the end of this block.
    ExclusiveLockGuard hold(lock);
  } catch (const CheckResultFailedException& e) {
    raised = true;
    ExpectLockFailure(e, rcUnexpected);
  }
  EXPECT_TRUE(raised);
  EXPECT_EQ(lock.unlocks, 1);

  bool inner_caught = false;
  try {
    SharedLockGuard hold(lock);
    // The guard is destroyed while this exception is unwinding. A second exception leaving its
    // destructor would end the program, so the unlock failure has to be dropped.
    throw std::runtime_error("inner");
  } catch (const std::runtime_error& e) {
    inner_caught = std::strcmp(e.what(), "inner") == 0;
  }
  EXPECT_TRUE(inner_caught);
  EXPECT_EQ(lock.locks, 2);
  // The unlock was still attempted, although its failure was not reported.
  EXPECT_EQ(lock.unlocks, 2);
}

TEST(LockTraitsTest, TraitsRaiseForFailuresOnly) {
  ScriptedLock lock;
  // rcFalse is a success code, so it must not raise.
  lock.lock_result = rcFalse;
  EXPECT_NO_THROW(LockTraits<ScriptedLock>::LockShared(lock));
  lock.lock_result = rcNotReady;
  EXPECT_THROW(LockTraits<ScriptedLock>::LockExclusive(lock), CheckResultFailedException);
  EXPECT_NO_THROW(LockTraits<ScriptedLock>::Unlock(lock));
}

}  // namespace
}  // namespace ozo
