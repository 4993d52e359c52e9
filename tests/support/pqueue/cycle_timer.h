// The timer of the queue sender's tests: the manual timer, whose armed sink the test runs with
// Fire from any thread, plus the host timer's rule that RemoveTimer waits for a run in progress
// on another thread. A hook lets a test act inside RemoveTimer.
#ifndef TESTS_SUPPORT_PQUEUE_CYCLE_TIMER_H_
#define TESTS_SUPPORT_PQUEUE_CYCLE_TIMER_H_

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/host_object.h"
#include "tests/support/common/manual_timer.h"

namespace vyn_test {

class CycleTimer : public ozo::ITimer {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::ITimer, ozo::IObject, ozo::ITimer>>;

  CycleTimer();
  ~CycleTimer();

  // Runs the last sink started once when it is armed; false (and no run) otherwise.
  bool Fire();
  // Fires until the sink is no longer armed, at most `limit` times; returns the runs.
  int FireUntilIdle(int limit);
  // True when the last sink started is armed.
  bool Armed() const;
  // The interval that sink was last armed with, or nothing when it is not registered.
  std::optional<uint32_t> Interval() const;
  // Calls of StartTimer, StopTimer and RemoveTimer so far.
  int StartCalls() const { return manual_->StartCalls(); }
  int StopCalls() const { return manual_->StopCalls(); }
  int RemoveCalls() const { return manual_->RemoveCalls(); }
  // Runs `hook` inside RemoveTimer, after a run in progress has ended.
  void SetRemoveHook(std::function<void()> hook);

  ozo::ResultCode AddTimer(ozo::IRunnable* sink, uint32_t interval_ms) override;
  ozo::ResultCode IsTimerActive(ozo::IRunnable* sink) override;
  ozo::ResultCode StartTimer(ozo::IRunnable* sink, uint32_t interval_ms) override;
  ozo::ResultCode StopTimer(ozo::IRunnable* sink) override;
  ozo::ResultCode RemoveTimer(ozo::IRunnable* sink) override;

 private:
  // The sink to fire, or null.
  ozo::IRunnable* Sink() const;

  ozo::ref_ptr<ozo::HostObject<ManualTimer>> manual_;
  mutable std::mutex mutex_;
  std::condition_variable run_ended_;
  ozo::IRunnable* sink_ = nullptr;
  std::vector<std::thread::id> running_;
  std::function<void()> remove_hook_;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_PQUEUE_CYCLE_TIMER_H_
