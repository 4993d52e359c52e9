/*
 * Tests the manager that runs a task periodically and on demand, with the module's real storage
 * send task behind it. The fixture puts a manual timer in the locator, a test then offers either
 * the real storage or one whose passes can be held open, and Manage builds the manager on top.
 * Ticks happen when a test calls FireAll, and the runs they start go on after that call returns,
 * so the tests wait for a run count or for a pass before they check anything. Results are read
 * from the run counters, the trace lines and the calls that reached the sender or the held
 * storage.
 */
#include "refhost/tasks/host_task_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "module/class_table.h"
#include "ozo/module_lock.h"
#include "tests/support/common/manual_timer.h"
#include "tests/support/p2p_storage/held_storage_control.h"
#include "tests/support/p2p_storage/storage_test_host.h"
#include "tests/support/refhost/test_gate.h"
#include "vyn/class_ids.h"

namespace refhost {
namespace {

using std::chrono::seconds;

constexpr char kName[] = "storage send task";
// Has to match the start of a trace line exactly, tab included, because ManagerLines both filters
// by it and cuts it off.
constexpr char kPrefix[] = "vynhost\tstorage send task: ";

// The module's factory of the storage send task.
ozo::ref_ptr<ozo::IObjectFactory> TaskFactory() {
  return ozo::ref_ptr<ozo::IObjectFactory>::Adopt(
      vyn::FindClassFactory(vyn::kP2PFileStorageAiTaskImplClassId));
}

// The manager over the real storage send task on the storage's test host, with a manual timer.
class HostTaskManagerTest : public vyn_test::StorageHostFixture {
 protected:
  // The timer is in the locator before a test can call Manage, because a manager with a period
  // fails to construct without one.
  HostTaskManagerTest() : timer_(ozo::MakeHostObject<vyn_test::ManualTimer>()) {
    locator()->Add<ozo::ITimer>(timer_.get());
  }
  // The order matters: a pass still held after a failed assertion is let go first, so that the
  // manager is not destroyed while its run is stuck. The manager goes before the storage that its
  // runs use, and the locator entry goes before the base fixture is torn down.
  void TearDown() override {
    if (held_) {
      held_->Let();
    }
    manager_.reset();
    storage_.reset();
    locator()->Remove(vyn::IP2PStorageControl::kId);
    StorageHostFixture::TearDown();
  }

  // Offers the real storage, holding one cached object, under IP2PStorageControl.
  void OfferRealStorage() {
    // The policy is offered before the storage is created on the same host.
    OfferPolicy();
    storage_ = CreateStorage();
    ASSERT_EQ(Store(storage_, "cached content"), ozo::rcOk);
    locator()->Add<vyn::IP2PStorageControl>(storage_.get());
  }
  // Offers a storage whose passes the test can hold open.
  void OfferHeldStorage() {
    held_ = ozo::MakeHostObject<vyn_test::HeldStorageControl>();
    locator()->Add<vyn::IP2PStorageControl>(held_.get());
  }
  // Creates the manager with `period` seconds.
  HostTaskManager& Manage(uint32_t period) {
    manager_ = std::make_unique<HostTaskManager>(locator(), TaskFactory(), kName, period);
    return *manager_;
  }
  // The manager's lines at `level`, without their prefix.
  std::vector<std::string> ManagerLines(int32_t level) const {
    std::vector<std::string> lines;
    for (const std::string& text : tracer()->Texts(level)) {
      // Searching backwards from position 0 can match only at the start, so this is a test for the
      // prefix.
      if (text.rfind(kPrefix, 0) == 0) {
        // sizeof counts the terminating null of the array, hence the 1 taken off.
        lines.push_back(text.substr(sizeof(kPrefix) - 1));
      }
    }
    return lines;
  }
  // The P2P sender's offers of "cached content" so far.
  size_t Offers() {
    size_t offers = 0;
    for (const vyn_test::FileSenderCall& call : sender_->Calls()) {
      // Filtering by the digest keeps calls of other kinds or for other content out of the count.
      offers += call.kind == "HaveFile" && call.md5 == Md5Of("cached content") ? 1 : 0;
    }
    return offers;
  }

  ozo::ref_ptr<ozo::HostObject<vyn_test::ManualTimer>> timer_;
  ozo::ref_ptr<ozo::HostObject<vyn_test::HeldStorageControl>> held_;
  ozo::ref_ptr<vyn::IP2PStorageControl> storage_;
  std::unique_ptr<HostTaskManager> manager_;
};

TEST_F(HostTaskManagerTest, EachTickOfThePeriodRunsOnePassOverTheRealStorage) {
  OfferRealStorage();
  HostTaskManager& tasks = Manage(600);
  EXPECT_EQ(tasks.period_seconds(), 600u);
  // The period is given in seconds and the timer is armed in milliseconds: 600 * 1000 = 600000.
  EXPECT_EQ(timer_->ArmedIntervals(), std::vector<uint32_t>{600000u});
  EXPECT_EQ(Offers(), 0u) << "the first run comes one period after the start";
  for (uint64_t run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    // FireAll reports one sink fired, the manager's own; the run it starts is waited for
    // separately on the next line.
    ASSERT_EQ(timer_->FireAll(), 1);
    ASSERT_TRUE(tasks.WaitForRuns(run, seconds(10)));
    // The storage holds one cached object, so a pass makes one offer and the number of offers
    // equals the number of runs.
    EXPECT_EQ(Offers(), run);
  }
  EXPECT_EQ(
      ManagerLines(ozo::kTraceDetail),
      (std::vector<std::string>{"run 1 started (periodic)", "run 1 ended: result 0x00000000",
                                "run 2 started (periodic)", "run 2 ended: result 0x00000000"}));
  EXPECT_EQ(tasks.runs().last_result, ozo::rcOk);
}

TEST_F(HostTaskManagerTest, WithoutAPeriodRunsStartOnDemandOnly) {
  OfferRealStorage();
  HostTaskManager& tasks = Manage(0);
  // A period of 0 leaves the timer untouched: nothing was armed, so firing reaches no sink.
  EXPECT_EQ(timer_->StartCalls(), 0);
  EXPECT_EQ(timer_->FireAll(), 0);
  EXPECT_EQ(tasks.RunNow(), ozo::rcOk);
  EXPECT_EQ(Offers(), 1u);
  // StartRun does not report the run's result, unlike RunNow, so the end of run 2 has to be
  // awaited before the offers are counted.
  EXPECT_EQ(tasks.StartRun(), ozo::rcOk);
  ASSERT_TRUE(tasks.WaitForRuns(2, seconds(10)));
  EXPECT_EQ(Offers(), 2u);
  EXPECT_EQ(ManagerLines(ozo::kTraceDetail).at(0), "run 1 started (on demand)");
}

TEST_F(HostTaskManagerTest, RunNowReturnsTheRunsResultAndAFailureIsLoggedAsAnError) {
  HostTaskManager& tasks = Manage(0);
  EXPECT_EQ(tasks.RunNow(), ozo::rcNotFound) << "the host offers no storage";
  EXPECT_EQ(ManagerLines(ozo::kTraceError),
            std::vector<std::string>{"run 1 ended: result 0x8000004c"});
  // The storage is offered after the manager was created and after a failed run, so this also
  // shows that the storage is looked up again for a later run.
  OfferHeldStorage();
  held_->SetResult(ozo::rcInvalidState);
  EXPECT_EQ(tasks.RunNow(), ozo::rcInvalidState);
  held_->SetResult(ozo::rcOk);
  EXPECT_EQ(tasks.RunNow(), ozo::rcOk);
  const HostTaskManager::Runs runs = tasks.runs();
  // Failed runs count as started and completed too: not found, invalid state and ok make three.
  EXPECT_EQ(runs.started, 3u);
  EXPECT_EQ(runs.completed, 3u);
  EXPECT_EQ(runs.last_result, ozo::rcOk);
  EXPECT_FALSE(runs.running);
}

TEST_F(HostTaskManagerTest, NoRunStartsWhileOneIsInProgress) {
  OfferHeldStorage();
  HostTaskManager& tasks = Manage(60);
  held_->Hold();
  ASSERT_EQ(timer_->FireAll(), 1);
  // Without this wait the run might not have reached the storage yet, and the checks below need it
  // to be in progress.
  ASSERT_TRUE(held_->AwaitPasses(1));
  EXPECT_EQ(tasks.StartRun(), ozo::rcFalse);
  // The tick still reaches the manager's sink, so FireAll returns 1; it is the manager that skips
  // the run and counts the tick.
  ASSERT_EQ(timer_->FireAll(), 1);
  EXPECT_EQ(tasks.runs().skipped_ticks, 1u);
  EXPECT_EQ(ManagerLines(ozo::kTraceDetail).back(), "periodic run skipped: run 1 is in progress");
  ozo::ResultCode demanded = ozo::rcFalse;
  // The caller may enter RunNow before or after the pass is let go. Both orders give two passes,
  // one after the other, so the checks below do not depend on the timing.
  std::thread caller([&] { demanded = tasks.RunNow(); });
  held_->Let();
  caller.join();
  EXPECT_EQ(demanded, ozo::rcOk);
  EXPECT_EQ(held_->Passes(), 2) << "RunNow waited for the periodic run, then ran its own";
  EXPECT_EQ(held_->MostAtOnce(), 1);
  EXPECT_EQ(tasks.runs().started, 2u);
}

TEST_F(HostTaskManagerTest, ShutdownStopsTheTaskAfterTheRunInProgress) {
  OfferHeldStorage();
  // Taken before the manager exists, so that equality at the end means that the manager's task and
  // thread gave back their module locks.
  const int32_t locks = ozo::ModuleLockCount().load();
  HostTaskManager& tasks = Manage(60);
  held_->Hold();
  ASSERT_EQ(timer_->FireAll(), 1);
  ASSERT_TRUE(held_->AwaitPasses(1));
  std::thread stopper([&] { tasks.Shutdown(); });
  // Shutdown disarms the timer before it waits for the held run, so an empty list of armed sinks
  // shows that it has begun while the run is still open.
  ASSERT_TRUE(Eventually([&] { return timer_->ArmedIntervals().empty(); }));
  EXPECT_EQ(tasks.StartRun(), ozo::rcInvalidState);
  EXPECT_EQ(tasks.RunNow(), ozo::rcInvalidState);
  EXPECT_EQ(timer_->FireAll(), 0);
  held_->Let();
  stopper.join();
  EXPECT_EQ(tasks.runs().completed, 1u) << "the run in progress ended and was counted";
  EXPECT_EQ(ManagerLines(ozo::kTraceDetail).back(), "stopped after 1 runs");
  EXPECT_EQ(ozo::ModuleLockCount().load(), locks) << "the task and its thread are gone";
  EXPECT_EQ(held_->Passes(), 1);
  // A second Shutdown after a finished one has to return as well.
  tasks.Shutdown();
}

TEST_F(HostTaskManagerTest, ATaskThatCannotBeCreatedOrTimedIsAnError) {
  struct Case {
    const char* name;
    bool factory;
    bool timer;
    const char* message;
  };
  const Case cases[] = {
      {"no factory", false, true, "cannot create the storage send task (result 0x8000004c)"},
      {"no timer", true, false, "the storage send task needs the host timer for its period"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing puts the timer back into the locator, so the case without a timer has to stay last.
    if (!c.timer) {
      locator()->Remove(ozo::ITimer::kId);
    }
    try {
      // The constructor itself reports the error, so the next line is reached only when it failed
      // to throw.
      HostTaskManager tasks(locator(), c.factory ? TaskFactory() : nullptr, kName, 60);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

}  // namespace
}  // namespace refhost
