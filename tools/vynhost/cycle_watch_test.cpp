/*
 * Runs the watch over a real HostTimer, with a sink that drives the timer from inside its own run.
 * The callback collects the armed flags on the timer's thread, and the test thread waits for them
 * under the fixture's mutex. The second test compares the answers for unknown, added, stopped and
 * removed sinks.
 */
#include "tools/vynhost/cycle_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "refhost/timer/host_timer.h"

namespace vynhost {
namespace {

// A sink that counts its runs and then re-arms itself for another run or stops itself.
class SelfArmingSink : public ozo::IRunnable {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::IRunnable, ozo::IObject, ozo::IRunnable>>;

  // Has to be called before the first run, which uses the pointer unchecked. The pointer is plain,
  // so the sink does not keep the timer alive.
  void Bind(ozo::ITimer* timer, int runs_wanted) {
    timer_ = timer;
    runs_wanted_ = runs_wanted;
  }
  ozo::ResultCode Run() override {
    // With 3 runs wanted, runs 1 and 2 arm another and run 3 stops the timer.
    if (++runs_ < runs_wanted_) {
      timer_->StartTimer(this, 1);
    } else {
      timer_->StopTimer(this);
    }
    return ozo::rcOk;
  }
  int runs() const { return runs_; }

 private:
  ozo::ITimer* timer_ = nullptr;
  int runs_wanted_ = 0;
  int runs_ = 0;
};

class CycleWatchTest : public ::testing::Test {
 protected:
  CycleWatchTest()
      : watch_(ozo::MakeHostObject<CycleWatch>(
            ozo::ref_ptr<ozo::ITimer>(ozo::MakeHostObject<refhost::HostTimer>().get()),
            [this](bool armed) {
              std::lock_guard guard(mutex_);
              ended_.push_back(armed);
              changed_.notify_all();
            })) {}

  // Waits until `count` runs have ended (a generous bound keeps a broken watch from hanging).
  std::vector<bool> WaitForRuns(size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate also covers runs that ended before the wait began. After a timeout the shorter
    // list is returned and the caller's comparison fails.
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return ended_.size() >= count; });
    return ended_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> ended_;
  // Declared last and so destroyed first: its destructor removes the relays while the mutex and
  // the list used by the callback still exist.
  ozo::ref_ptr<ozo::HostObject<CycleWatch>> watch_;
};

TEST_F(CycleWatchTest, TellsAfterEachRunWhetherTheSinkArmedAnother) {
  auto sink = ozo::MakeHostObject<SelfArmingSink>();
  sink->Bind(watch_.get(), 3);
  ASSERT_EQ(watch_->StartTimer(sink.get(), 1), ozo::rcOk);
  EXPECT_EQ(WaitForRuns(3), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(sink->runs(), 3);
  // Stopped but not yet forgotten, which is why the first removal below still answers rcOk.
  EXPECT_EQ(watch_->IsTimerActive(sink.get()), ozo::rcFalse);
  EXPECT_EQ(watch_->RemoveTimer(sink.get()), ozo::rcOk);
  EXPECT_EQ(watch_->RemoveTimer(sink.get()), ozo::rcFalse) << "forgotten after removal";
}

TEST_F(CycleWatchTest, AnswersAsTheTimerForSinksItDoesNotKnow) {
  auto sink = ozo::MakeHostObject<SelfArmingSink>();
  EXPECT_EQ(watch_->IsTimerActive(sink.get()), ozo::rcFalse);
  EXPECT_EQ(watch_->StopTimer(sink.get()), ozo::rcFalse);
  EXPECT_EQ(watch_->RemoveTimer(sink.get()), ozo::rcFalse);
  EXPECT_EQ(watch_->StartTimer(nullptr, 1), ozo::rcInvalidArgument);
  // A minute is far longer than the test takes, so no run is expected and the count at the end
  // stays 0.
  EXPECT_EQ(watch_->AddTimer(sink.get(), 60000), ozo::rcOk);
  EXPECT_EQ(watch_->AddTimer(sink.get(), 60000), ozo::rcAlreadyDone);
  EXPECT_EQ(watch_->IsTimerActive(sink.get()), ozo::rcOk);
  EXPECT_EQ(watch_->StopTimer(sink.get()), ozo::rcOk);
  EXPECT_EQ(watch_->IsTimerActive(sink.get()), ozo::rcFalse);
  // StopTimer keeps the relay, so the sink is still known here.
  EXPECT_EQ(watch_->RemoveTimer(sink.get()), ozo::rcOk);
  EXPECT_EQ(sink->runs(), 0);
}

}  // namespace
}  // namespace vynhost
