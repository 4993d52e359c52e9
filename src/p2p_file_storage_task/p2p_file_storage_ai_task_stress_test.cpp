// The send task under concurrent Starts and Stops, restarts from its sink while others stop it,
// and releases of its last reference from the sink or during a pass: one pass at a time, one
// sink call per accepted Start, and nothing left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "module/class_table.h"
#include "p2p_file_storage_task/p2p_file_storage_ai_task_impl.h"
#include "tests/support/common/host_fixture.h"
#include "tests/support/p2p_storage/held_storage_control.h"
#include "tests/support/p2p_storage/recording_task_sink.h"
#include "vyn/class_ids.h"

namespace vyn {
namespace {

using app_core::task_manager::task::ITask;

constexpr int kCallers = 4;
constexpr int kCallsEach = 300;
// Counts the accepted Starts of the restart test, the first one included: one from the test body
// and 199 from the sink.
constexpr int kRestarts = 200;
constexpr int kLifetimes = 150;

class P2PFileStorageAiTaskStressTest : public vyn_test::HostFixture {
 protected:
  P2PFileStorageAiTaskStressTest()
      : storage_(ozo::MakeHostObject<vyn_test::HeldStorageControl>()),
        sink_(ozo::MakeHostObject<vyn_test::RecordingTaskSink>()) {
    // Registered before a test creates its task, since the task's factory is given this locator.
    // The fixture keeps its own reference for the counts read later.
    locator()->Add<IP2PStorageControl>(storage_.get());
  }
  void TearDown() override {
    // A hook may capture locals of the test body by reference, or a raw task pointer, so it is
    // dropped before the host is torn down, even when an ASSERT left the test early.
    sink_->SetHook(nullptr);
    HostFixture::TearDown();
  }

  ozo::ref_ptr<ITask> CreateTask() {
    ozo::ref_ptr<ITask> task;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this method returns
    // the task.
    EXPECT_EQ(FindClassFactory(kP2PFileStorageAiTaskImplClassId)
                  ->CreateInstance(locator(), ITask::kId, task.put_void()),
              ozo::rcOk);
    return task;
  }

  ozo::ref_ptr<ozo::HostObject<vyn_test::HeldStorageControl>> storage_;
  ozo::ref_ptr<ozo::HostObject<vyn_test::RecordingTaskSink>> sink_;
};

TEST_F(P2PFileStorageAiTaskStressTest, StartsAndStopsFromSeveralThreads) {
  ozo::ref_ptr<ITask> task = CreateTask();
  std::atomic<int> accepted{0};
  std::atomic<int> unexpected{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&, t] {
      // Seeding with the thread's index gives each thread the same sequence of calls in every run;
      // only the interleaving differs.
      std::mt19937 random(static_cast<uint32_t>(t));
      for (int i = 0; i < kCallsEach; ++i) {
        // About two calls in three are Starts, so many of them meet a task that is already
        // running.
        if (random() % 3 != 0) {
          const ozo::ResultCode rc = task->Start(nullptr, sink_.get());
          accepted += rc == ozo::rcOk ? 1 : 0;
          // A refusal with rcInvalidState is a normal outcome of the race; any other code counts
          // as unexpected.
          unexpected += rc == ozo::rcOk || rc == ozo::rcInvalidState ? 0 : 1;
        } else {
          const ozo::ResultCode rc = task->Stop();
          unexpected += rc == ozo::rcOk || rc == ozo::rcInvalidState ? 0 : 1;
        }
      }
    });
  }
  for (std::thread& caller : callers) {
    caller.join();
  }
  // The count is final only after the joins. Waiting here lets the last accepted Start reach the
  // sink before the task is released.
  ASSERT_TRUE(sink_->AwaitResults(static_cast<size_t>(accepted.load())));
  task.reset();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_GT(accepted.load(), 0);
  EXPECT_EQ(sink_->Results().size(), static_cast<size_t>(accepted.load()));
  EXPECT_EQ(storage_->Passes(), accepted.load());
  EXPECT_EQ(storage_->MostAtOnce(), 1);
}

TEST_F(P2PFileStorageAiTaskStressTest, RestartsFromTheSinkWhileAnotherThreadStops) {
  ozo::ref_ptr<ITask> task = CreateTask();
  // Begins at 1 for the Start made below, because its sink call may run the hook before Start has
  // returned here.
  std::atomic<int> accepted{1};
  std::atomic<bool> done{false};
  // Runs inside the sink call and starts the next pass from there. An accepted Start returns with
  // `done` still false; a refused one, or the call that finds the count at 200, sets `done` and
  // ends the chain.
  sink_->SetHook([&] {
    if (accepted.load() < kRestarts) {
      if (task->Start(nullptr, sink_.get()) == ozo::rcOk) {
        ++accepted;
        return;
      }
    }
    done = true;
  });
  std::atomic<int> stopsDone{0};
  std::atomic<int> unexpected{0};
  ASSERT_EQ(task->Start(nullptr, sink_.get()), ozo::rcOk);
  std::thread stopper([&] {
    while (!done.load()) {
      const ozo::ResultCode rc = task->Stop();
      stopsDone += rc == ozo::rcOk ? 1 : 0;
      unexpected += rc == ozo::rcOk || rc == ozo::rcInvalidState ? 0 : 1;
    }
  });
  // The loop ends only through the hook's `done`, so after the join the hook makes no further
  // Start and the count can be read.
  stopper.join();
  ASSERT_TRUE(sink_->AwaitResults(static_cast<size_t>(accepted.load())));
  task->Stop();
  // The hook refers to `task`, so it goes before the reference it would use.
  sink_->SetHook(nullptr);
  task.reset();
  EXPECT_EQ(unexpected.load(), 0);
  EXPECT_EQ(accepted.load(), kRestarts);
  EXPECT_EQ(storage_->Passes(), kRestarts);
  EXPECT_EQ(storage_->MostAtOnce(), 1);
}

TEST_F(P2PFileStorageAiTaskStressTest, LastReferenceGoesInsideTheSinkOrDuringThePass) {
  for (int i = 0; i < kLifetimes; ++i) {
    ozo::ref_ptr<ITask> task = CreateTask();
    // The sink keeps its results across lifetimes, so each round waits for one more than it found.
    const size_t before = sink_->Results().size();
    ITask* raw = task.get();
    if (i % 2 == 0) {
      // Once Start has returned, the sink has the only reference and releases it in its call.
      sink_->SetHook([raw] { raw->Release(); });
      // The pass is held until the test has given up its ownership. Otherwise the hook could
      // release the reference while `task` still counts it as its own.
      storage_->Hold();
      ASSERT_EQ(raw->Start(nullptr, sink_.get()), ozo::rcOk);
      ASSERT_TRUE(storage_->AwaitPasses(i + 1));
      // Gives up the pointer without a Release; the reference it stood for is the one the hook
      // releases.
      static_cast<void>(task.detach());
      storage_->Let();
    } else {
      sink_->SetHook(nullptr);
      ASSERT_EQ(raw->Start(nullptr, sink_.get()), ozo::rcOk);
      // Drops the test's reference right after Start, at whatever point the pass has reached, so
      // the running pass has to keep the task alive itself.
      task.reset();
    }
    ASSERT_TRUE(sink_->AwaitResults(before + 1));
  }
  EXPECT_EQ(storage_->Passes(), kLifetimes);
  // Checked while the fixture still holds the storage and the sink, so a block left here would
  // belong to a task or its passes.
  EXPECT_EQ(allocator()->LiveBlocks(), 0);
}

}  // namespace
}  // namespace vyn
