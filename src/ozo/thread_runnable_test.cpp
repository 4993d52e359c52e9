/*
 * Follows a runnable to its two ends: deleted after its run, or deleted at once when the thread
 * refuses to start. A live runnable holds one module lock, so the lock count shows from outside
 * whether it still exists. Readings are compared with a count taken beforehand, not with zero.
 */
#include "ozo/thread_runnable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>

namespace ozo::detail {
namespace {

// An owner whose procedure waits at a latch and records the thread's module lock count.
class Owner {
 public:
  explicit Owner(std::latch* go) : go_(go) {}
  uint32_t Work() {
    go_->wait();
    locksDuringRun = ModuleLockCount().load();
    ran = true;
    return 7;
  }
  std::latch* go_;
  std::atomic<int32_t> locksDuringRun{0};
  std::atomic<bool> ran{false};
};

// A runnable that says when it is deleted.
class Watched final : public ThreadRunnable {
 public:
  explicit Watched(std::atomic<int>* deleted) : deleted_(deleted) {}
  ~Watched() override { ++*deleted_; }
  uint32_t Run() override { return 3; }

 private:
  std::atomic<int>* deleted_;
};

TEST(ThreadRunnableTest, RunsTheMemberProcedureOnItsThreadAndHoldsTheModuleMeanwhile) {
  const int32_t before = ModuleLockCount().load();
  std::latch go(1);
  Owner owner(&go);
  platform::Thread thread;
  ASSERT_EQ(StartThreadRunnable(thread, new ThreadRunnableFn1<Owner>(&owner, &Owner::Work)),
            platform::kErrorSuccess);
  // Work still waits at the latch here, so the runnable cannot have been deleted yet. Without the
  // latch a fast thread might already have brought the count back to `before`.
  EXPECT_EQ(ModuleLockCount().load(), before + 1);
  go.count_down();
  // Joining comes before the checks below, and before `owner` and `go`, which the thread uses,
  // leave scope.
  ASSERT_EQ(thread.Wait(), platform::kErrorSuccess);
  EXPECT_TRUE(owner.ran.load());
  EXPECT_EQ(owner.locksDuringRun.load(), before + 1);
  EXPECT_EQ(ModuleLockCount().load(), before) << "the runnable is deleted when it has run";
}

TEST(ThreadRunnableTest, EntryRoutineReturnsTheValueAndDeletesTheRunnable) {
  std::atomic<int> deleted{0};
  EXPECT_EQ(RunThreadRunnable(new Watched(&deleted)), 3u);
  EXPECT_EQ(deleted.load(), 1);
}

TEST(ThreadRunnableTest, RunnableIsDeletedWhenTheThreadCannotStart) {
  platform::Thread thread;
  // Occupies the thread object, so that the second start fails.
  ASSERT_EQ(thread.Start([] {}), platform::kErrorSuccess);
  const int32_t before = ModuleLockCount().load();
  std::atomic<int> deleted{0};
  EXPECT_EQ(StartThreadRunnable(thread, new Watched(&deleted)), platform::kErrorAlreadyInitialized);
  EXPECT_EQ(deleted.load(), 1);
  EXPECT_EQ(ModuleLockCount().load(), before);
  EXPECT_EQ(thread.Wait(), platform::kErrorSuccess);
}

}  // namespace
}  // namespace ozo::detail
