// The task manager with the real storage send task under timer ticks and on-demand runs from
// several threads, then a shutdown while the ticks go on: one pass at a time, every on-demand
// run answered, every started run completed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "module/class_table.h"
#include "refhost/tasks/host_task_manager.h"
#include "tests/support/common/host_fixture.h"
#include "tests/support/common/manual_timer.h"
#include "tests/support/p2p_storage/held_storage_control.h"
#include "vyn/class_ids.h"

namespace refhost {
namespace {

// With 40 runs each the callers demand 3 * 40 = 120 runs, the lower bound checked at the end.
constexpr int kCallers = 3;
constexpr int kRunsEach = 40;
constexpr int kTickers = 2;

class HostTaskManagerStressTest : public vyn_test::HostFixture {};

TEST_F(HostTaskManagerStressTest, TicksAndOnDemandRunsFromSeveralThreadsThenShutdown) {
  auto timer = ozo::MakeHostObject<vyn_test::ManualTimer>();
  auto storage = ozo::MakeHostObject<vyn_test::HeldStorageControl>();
  locator()->Add<ozo::ITimer>(timer.get());
  locator()->Add<vyn::IP2PStorageControl>(storage.get());
  // The period of 1 second makes the manager arm its sink on the manual timer, so the ticks come
  // from FireAll and no real second has to pass.
  HostTaskManager tasks(locator(),
                        ozo::ref_ptr<ozo::IObjectFactory>::Adopt(
                            vyn::FindClassFactory(vyn::kP2PFileStorageAiTaskImplClassId)),
                        "storage send task", 1);

  std::atomic<int> failed{0};
  std::atomic<bool> ticking{true};
  std::vector<std::thread> tickers;
  for (int t = 0; t < kTickers; ++t) {
    tickers.emplace_back([&] {
      while (ticking.load()) {
        timer->FireAll();
        std::this_thread::yield();
      }
    });
  }
  std::vector<std::thread> callers;
  for (int t = 0; t < kCallers; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < kRunsEach; ++i) {
        // Results are counted in an atomic and judged after the joins, so a refused or failed run
        // on one caller does not end the loop of another.
        failed += tasks.RunNow() == ozo::rcOk ? 0 : 1;
      }
    });
  }
  for (std::thread& caller : callers) {
    caller.join();
  }
  // The tickers are still firing here: `ticking` is cleared only after Shutdown returns, so ticks
  // can arrive before, during and after it.
  tasks.Shutdown();
  ticking = false;
  for (std::thread& ticker : tickers) {
    ticker.join();
  }

  const HostTaskManager::Runs runs = tasks.runs();
  EXPECT_EQ(failed.load(), 0);
  // Ticks may add runs of their own to the 120 demanded ones, so the total is checked as a
  // minimum.
  EXPECT_GE(runs.started, static_cast<uint64_t>(kCallers * kRunsEach));
  EXPECT_EQ(runs.completed, runs.started);
  EXPECT_FALSE(runs.running);
  // One storage pass for each started run: none was dropped before it reached the storage, and
  // none ran twice.
  EXPECT_EQ(static_cast<uint64_t>(storage->Passes()), runs.started);
  EXPECT_EQ(storage->MostAtOnce(), 1);
  // A manager that has been shut down refuses the run instead of blocking the caller.
  EXPECT_EQ(tasks.RunNow(), ozo::rcInvalidState);
}

}  // namespace
}  // namespace refhost
