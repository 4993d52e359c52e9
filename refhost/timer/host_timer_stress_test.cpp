// Threads arm, stop and remove sinks while the timer runs them; checked under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "host/host_object.h"
#include "refhost/timer/host_timer.h"

namespace refhost {
namespace {

// A sink that notices two runs at once and runs after its owner removed it.
class CheckedSink : public ozo::IRunnable {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::IRunnable, ozo::IObject, ozo::IRunnable>>;

  ozo::ResultCode Run() override {
    // The exchange returns the previous value, so finding true means that another run had not yet
    // cleared the flag.
    if (running_.exchange(true)) {
      overlaps_.fetch_add(1);
    }
    if (removed_.load()) {
      runs_after_removal_.fetch_add(1);
    }
    runs_.fetch_add(1);
    // Cleared as the last step that touches the counters, so a Running() check after removal sees
    // a run that is still going on.
    running_.store(false);
    return ozo::rcOk;
  }

  // Set by the only thread that arms this sink, once its RemoveTimer has returned.
  void MarkRemoved(bool removed) { removed_.store(removed); }
  bool Running() const { return running_.load(); }
  int Overlaps() const { return overlaps_.load(); }
  int RunsAfterRemoval() const { return runs_after_removal_.load(); }
  int Runs() const { return runs_.load(); }

 private:
  std::atomic<bool> running_{false};
  std::atomic<bool> removed_{false};
  std::atomic<int> overlaps_{0};
  std::atomic<int> runs_after_removal_{0};
  std::atomic<int> runs_{0};
};

TEST(HostTimerStressTest, ConcurrentArmingStoppingAndRemovingKeepsTheRules) {
  constexpr int kThreads = 4;
  constexpr int kIterations = 3000;
  // Bounds the loops by time as well, since 3000 iterations in each of 4 threads can be slow under
  // a sanitizer.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto timer = ozo::MakeHostObject<HostTimer>();
  // All the threads start, stop and remove this sink against each other, so only overlaps can be
  // checked for it. Each sink in `owned` has a single thread that arms it, which makes exact
  // checks after removal possible.
  auto shared = ozo::MakeHostObject<CheckedSink>();
  std::vector<ozo::ref_ptr<ozo::HostObject<CheckedSink>>> owned;
  for (int t = 0; t < kThreads; ++t) {
    owned.push_back(ozo::MakeHostObject<CheckedSink>());
  }
  std::atomic<int> running_after_remove{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Fixed seeds from 1 to 4 give each thread the same sequence of choices in each test run;
      // only the interleaving varies.
      std::mt19937 random(static_cast<unsigned>(t + 1));
      CheckedSink* mine = owned[t].get();
      for (int i = 0; i < kIterations && std::chrono::steady_clock::now() < deadline; ++i) {
        // Intervals of 0 or 1 ms keep sinks due almost at once, so that runs collide with the
        // calls below.
        uint32_t interval = random() % 2;
        // Has to precede StartTimer, as a run may begin before that call returns and would be
        // counted as a run after removal.
        mine->MarkRemoved(false);
        EXPECT_EQ(timer->StartTimer(mine, interval), ozo::rcOk);
        switch (random() % 4) {
          case 0:
            timer->StopTimer(mine);
            break;
          case 1:
            timer->StartTimer(shared.get(), interval);
            break;
          case 2:
            timer->StopTimer(shared.get());
            break;
          default:
            timer->RemoveTimer(shared.get());
            break;
        }
        if (random() % 3 == 0) {
          std::this_thread::yield();
        }
        // Expected to find the sink even after case 0, because stopping leaves it registered and
        // no other thread removes it.
        EXPECT_EQ(timer->RemoveTimer(mine), ozo::rcOk);
        if (mine->Running()) {
          running_after_remove.fetch_add(1);
        }
        // Set after RemoveTimer has waited for a run in progress; set any earlier, it would count
        // a legitimate run as late.
        mine->MarkRemoved(true);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  // The shared sink may still be armed. Destroying the timer joins its thread, so the counters
  // below are final.
  timer.reset();

  int runs = shared->Runs();
  EXPECT_EQ(shared->Overlaps(), 0);
  for (const auto& sink : owned) {
    EXPECT_EQ(sink->Overlaps(), 0);
    EXPECT_EQ(sink->RunsAfterRemoval(), 0);
    runs += sink->Runs();
  }
  EXPECT_EQ(running_after_remove.load(), 0);
  // A sink can be removed before it ever became due, so only the total over all sinks is checked.
  EXPECT_GT(runs, 0) << "the timer ran sinks during the test";
}

}  // namespace
}  // namespace refhost
