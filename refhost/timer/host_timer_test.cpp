/*
 * Tests the timer thread through sinks that count their runs and can act from inside them. Gates
 * hold a run open where a test needs a known order, so that stopping or removing meets a run in
 * progress by arrangement and not by luck. The tests cover repetition, changes made from within a
 * run, the wait in RemoveTimer, the ownership of sinks and the release of the timer by its own
 * run. The last test checks the manual timer, which fires sinks when the test calls it.
 */
#include "refhost/timer/host_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "host/host_object.h"
#include "tests/support/common/manual_timer.h"
#include "tests/support/refhost/test_gate.h"

namespace refhost {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A sink that counts its runs, lets the test wait for them and runs an optional action.
class CountingSink : public ozo::IRunnable {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::IRunnable, ozo::IObject, ozo::IRunnable>>;

  // The flag outlives the sink and is set by its destructor, so a test can see the moment when the
  // last reference goes.
  explicit CountingSink(std::atomic<bool>* destroyed = nullptr) : destroyed_(destroyed) {}
  ~CountingSink() {
    if (destroyed_ != nullptr) {
      *destroyed_ = true;
    }
  }

  // Runs `action` (with the number of the run, from 1) inside every run.
  void SetAction(std::function<void(int)> action) { action_ = std::move(action); }
  // Waits at most 10 seconds until `count` runs have ended; false when they did not.
  bool WaitForRuns(int count) {
    std::unique_lock lock(mutex_);
    return ran_.wait_for(lock, std::chrono::seconds(10), [&] { return runs_ >= count; });
  }
  int Runs() {
    std::lock_guard guard(mutex_);
    return runs_;
  }
  Clock::time_point FirstRun() {
    std::lock_guard guard(mutex_);
    return first_run_;
  }

  // The run is counted after the action, so WaitForRuns(n) returning true means that the action of
  // run n has ended too. The sink expects one run at a time, since `run` is worked out before the
  // action and stored after it.
  ozo::ResultCode Run() override {
    int run;
    {
      std::lock_guard guard(mutex_);
      run = runs_ + 1;
      if (run == 1) {
        first_run_ = Clock::now();
      }
    }
    // Called without the mutex, so the action may block or call the timer while the test reads
    // Runs(). The action itself is not guarded and has to be set before a run can begin.
    if (action_) {
      action_(run);
    }
    std::lock_guard guard(mutex_);
    runs_ = run;
    ran_.notify_all();
    return ozo::rcOk;
  }

 private:
  std::atomic<bool>* destroyed_;
  std::function<void(int)> action_;
  std::mutex mutex_;
  std::condition_variable ran_;
  int runs_ = 0;
  Clock::time_point first_run_;
};

class HostTimerTest : public ::testing::Test {
 protected:
  ozo::ref_ptr<ozo::HostObject<CountingSink>> Sink() { return ozo::MakeHostObject<CountingSink>(); }

  ozo::ref_ptr<ozo::HostObject<HostTimer>> timer_ = ozo::MakeHostObject<HostTimer>();
};

TEST_F(HostTimerTest, ArmedSinkRunsAfterItsIntervalAndRepeats) {
  auto sink = Sink();
  // Taken before StartTimer, so the measured delay includes the call and cannot come out shorter
  // than the interval.
  Clock::time_point started = Clock::now();
  ASSERT_EQ(timer_->StartTimer(sink.get(), 30), ozo::rcOk);
  EXPECT_EQ(timer_->IsTimerActive(sink.get()), ozo::rcOk);
  // Three runs from a single StartTimer show that the sink is armed again after each run.
  ASSERT_TRUE(sink->WaitForRuns(3));
  EXPECT_GE(sink->FirstRun() - started, milliseconds(30));
  EXPECT_EQ(timer_->RemoveTimer(sink.get()), ozo::rcOk);
  EXPECT_EQ(timer_->IsTimerActive(sink.get()), ozo::rcFalse);
  // The second removal finds no entry, which is an answer of its own and not an error.
  EXPECT_EQ(timer_->RemoveTimer(sink.get()), ozo::rcFalse);
}

TEST_F(HostTimerTest, StoppedSinkDoesNotRunButStaysRegistered) {
  // The blocker holds the timer's only thread while the other sinks are armed; once it ends,
  // the sinks run in order of due time, so a stopped sink due first would run before `last`.
  auto blocker = Sink();
  auto stopped = Sink();
  auto last = Sink();
  Gate entered;
  Gate proceed;
  blocker->SetAction([&](int) {
    entered.Open();
    EXPECT_TRUE(proceed.Wait());
  });
  ASSERT_EQ(timer_->AddTimer(blocker.get(), 0), ozo::rcOk);
  ASSERT_TRUE(entered.Wait());
  // The blocker's interval is 0, so without this stop it would be due again as soon as its run
  // ended.
  ASSERT_EQ(timer_->StopTimer(blocker.get()), ozo::rcOk);
  // Armed before `last` with the same interval of 0, so it would be due no later than `last` if
  // the stop had no effect.
  ASSERT_EQ(timer_->StartTimer(stopped.get(), 0), ozo::rcOk);
  ASSERT_EQ(timer_->StopTimer(stopped.get()), ozo::rcOk);
  ASSERT_EQ(timer_->StartTimer(last.get(), 0), ozo::rcOk);
  proceed.Open();
  ASSERT_TRUE(last->WaitForRuns(1));
  // With interval 0 `last` keeps repeating; removing it also waits for a run in progress.
  ASSERT_EQ(timer_->RemoveTimer(last.get()), ozo::rcOk);
  EXPECT_EQ(stopped->Runs(), 0);
  EXPECT_EQ(blocker->Runs(), 1) << "stopped during its run: not run again";
  EXPECT_EQ(timer_->IsTimerActive(stopped.get()), ozo::rcFalse);
  EXPECT_EQ(timer_->StopTimer(stopped.get()), ozo::rcOk) << "still registered";
  EXPECT_EQ(timer_->AddTimer(stopped.get(), 0), ozo::rcAlreadyDone);
}

TEST_F(HostTimerTest, SinkMayReArmStopAndRemoveItselfFromItsRun) {
  auto sink = Sink();
  // Runs 1 and 2 arm the sink again and run 3 stops it, so the stop has to win over the automatic
  // re-arming at the end of that run.
  sink->SetAction([&](int run) {
    if (run < 3) {
      EXPECT_EQ(timer_->StartTimer(sink.get(), 0), ozo::rcOk);
    } else if (run == 3) {
      EXPECT_EQ(timer_->StopTimer(sink.get()), ozo::rcOk);
    }
  });
  // WaitForRuns gives up after 10 seconds, so the test passes only if the second StartTimer
  // replaces the due time one minute away.
  ASSERT_EQ(timer_->StartTimer(sink.get(), 60000), ozo::rcOk);
  ASSERT_EQ(timer_->StartTimer(sink.get(), 0), ozo::rcOk) << "re-arming sets a new due time";
  ASSERT_TRUE(sink->WaitForRuns(3));
  EXPECT_EQ(timer_->IsTimerActive(sink.get()), ozo::rcFalse);

  auto self_removing = Sink();
  // A promise can be fulfilled once, which fits: the sink removes itself in its first run and is
  // not run again.
  std::promise<ozo::ResultCode> removed;
  self_removing->SetAction(
      [&](int) { removed.set_value(timer_->RemoveTimer(self_removing.get())); });
  ASSERT_EQ(timer_->StartTimer(self_removing.get(), 0), ozo::rcOk);
  auto answer = removed.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(answer.get(), ozo::rcOk) << "removing itself does not wait for itself";
  // The answer is set inside the run; this waits for the run itself to be counted before the sink
  // is checked further.
  ASSERT_TRUE(self_removing->WaitForRuns(1));
  EXPECT_EQ(timer_->StopTimer(self_removing.get()), ozo::rcFalse) << "no longer registered";
}

TEST_F(HostTimerTest, RemoveTimerWaitsForTheRunInProgress) {
  auto sink = Sink();
  Gate entered;
  Gate proceed;
  std::atomic<bool> run_finished{false};
  std::atomic<bool> remove_returned{false};
  sink->SetAction([&](int) {
    entered.Open();
    EXPECT_TRUE(proceed.Wait());
    // The run is still going on here, so a RemoveTimer that had already returned would have broken
    // its promise to wait.
    EXPECT_FALSE(remove_returned.load());
    run_finished = true;
  });
  ASSERT_EQ(timer_->StartTimer(sink.get(), 0), ozo::rcOk);
  ASSERT_TRUE(entered.Wait());
  // The async policy forces a separate thread; a deferred call would not start until get() and the
  // wait below would time out.
  auto remover = std::async(std::launch::async, [&] {
    ozo::ResultCode rc = timer_->RemoveTimer(sink.get());
    EXPECT_TRUE(run_finished.load()) << "RemoveTimer returned while the run was going on";
    remove_returned = true;
    return rc;
  });
  // Shows that the remover is really blocked in its wait before the gate opens; otherwise the run
  // might end before RemoveTimer was called.
  ASSERT_TRUE(Eventually([&] { return timer_->RemovalsWaiting() == 1; }));
  EXPECT_FALSE(remove_returned.load());
  proceed.Open();
  EXPECT_EQ(remover.get(), ozo::rcOk);
  EXPECT_EQ(timer_->RemovalsWaiting(), 0u);
}

TEST_F(HostTimerTest, TimerKeepsAReferenceUntilTheSinkIsRemoved) {
  std::atomic<bool> destroyed{false};
  auto sink = ozo::MakeHostObject<CountingSink>(&destroyed);
  ozo::IRunnable* raw = sink.get();
  ASSERT_EQ(timer_->StartTimer(raw, 60000), ozo::rcOk);
  // From here the timer holds the remaining reference, which keeps `raw` valid for the removal.
  sink.reset();
  EXPECT_FALSE(destroyed.load());
  EXPECT_EQ(timer_->RemoveTimer(raw), ozo::rcOk);
  // The sink is not running, so the removal releases the last reference before it returns.
  EXPECT_TRUE(destroyed.load());

  std::atomic<bool> released_at_end{false};
  auto kept = ozo::MakeHostObject<CountingSink>(&released_at_end);
  ASSERT_EQ(timer_->StartTimer(kept.get(), 60000), ozo::rcOk);
  kept.reset();
  // The sink is a minute from its due time, so it is released by the timer's destructor and not
  // after a run.
  timer_.reset();
  EXPECT_TRUE(released_at_end.load()) << "destroying the timer releases its sinks";
}

TEST_F(HostTimerTest, NullSinksAreRefused) {
  EXPECT_EQ(timer_->StartTimer(nullptr, 1), ozo::rcInvalidArgument);
  EXPECT_EQ(timer_->AddTimer(nullptr, 1), ozo::rcInvalidArgument);
  // Stopping and removing look the pointer up and find nothing, so null gets the same answer as an
  // unknown sink, while arming refuses it as an argument.
  EXPECT_EQ(timer_->StopTimer(nullptr), ozo::rcFalse);
  EXPECT_EQ(timer_->RemoveTimer(nullptr), ozo::rcFalse);
}

TEST_F(HostTimerTest, TimerReleasedFromItsOwnRunDoesNotHang) {
  auto sink = Sink();
  ozo::ITimer* timer = timer_.get();
  // Moved out of the fixture so that the reset in the sink's action drops the last reference and
  // runs the timer's destructor on the timer's own thread.
  ozo::ref_ptr<ozo::ITimer> last_reference = std::move(timer_);
  sink->SetAction([&](int) { last_reference.reset(); });
  ASSERT_EQ(timer->StartTimer(sink.get(), 0), ozo::rcOk);
  // The run is counted after its action, so it has to carry on normally once the timer is gone.
  EXPECT_TRUE(sink->WaitForRuns(1));
}

TEST(ManualTimerTest, TestFiresArmedSinksItself) {
  auto timer = ozo::MakeHostObject<vyn_test::ManualTimer>();
  auto sink = ozo::MakeHostObject<CountingSink>();
  EXPECT_FALSE(timer->Fire(sink.get()));
  ASSERT_EQ(timer->StartTimer(sink.get(), 1000), ozo::rcOk);
  EXPECT_EQ(timer->Interval(sink.get()), 1000u);
  // Run 1 changes the interval and run 2 removes the sink, so the manual timer has to accept both
  // calls in the middle of firing.
  sink->SetAction([&](int run) {
    if (run == 1) {
      timer->StartTimer(sink.get(), 600000);
    } else {
      timer->RemoveTimer(sink.get());
    }
  });
  EXPECT_TRUE(timer->Fire(sink.get()));
  EXPECT_EQ(timer->Interval(sink.get()), 600000u);
  // Fires although the interval is now ten minutes: the manual timer does not look at a clock.
  EXPECT_EQ(timer->FireAll(), 1);
  EXPECT_FALSE(timer->IsRegistered(sink.get())) << "it removed itself during its run";
  EXPECT_EQ(sink->Runs(), 2);
  // One start came from the test and one from run 1.
  EXPECT_EQ(timer->StartCalls(), 2);
  EXPECT_EQ(timer->RemoveCalls(), 1);
  EXPECT_EQ(timer->StopTimer(sink.get()), ozo::rcFalse);
  // The call is counted even though the sink was no longer registered.
  EXPECT_EQ(timer->StopCalls(), 1);
}

}  // namespace
}  // namespace refhost
