/*
 * Lets a test run timer cycles by hand from any thread, on top of a manual timer that keeps the
 * arming state. The mutex guards the current sink, the list of threads inside a run and the hook,
 * but it is not held while a sink or the hook runs. RemoveTimer waits on the condition variable
 * that Fire signals after each run.
 */
#include "tests/support/pqueue/cycle_timer.h"

#include <algorithm>
#include <utility>

namespace vyn_test {

CycleTimer::CycleTimer() : manual_(ozo::MakeHostObject<ManualTimer>()) {}

CycleTimer::~CycleTimer() = default;

bool CycleTimer::Fire() {
  ozo::IRunnable* sink = nullptr;
  {
    std::lock_guard hold(mutex_);
    sink = sink_;
    if (sink == nullptr || !manual_->IsArmed(sink)) {
      return false;
    }
    // Recorded under the same lock that read sink_, so a RemoveTimer on another thread either sees
    // this run and waits, or clears sink_ first and Fire returns false.
    running_.push_back(std::this_thread::get_id());
  }
  // Runs unlocked, because a sink that calls StartTimer or RemoveTimer from its run needs the
  // mutex itself.
  bool ran = manual_->Fire(sink);
  {
    std::lock_guard hold(mutex_);
    running_.erase(std::find(running_.begin(), running_.end(), std::this_thread::get_id()));
  }
  run_ended_.notify_all();
  return ran;
}

int CycleTimer::FireUntilIdle(int limit) {
  int runs = 0;
  // The limit stops a sink that rearms itself in every run; a Fire that returns false is not
  // counted.
  while (runs < limit && Fire()) {
    ++runs;
  }
  return runs;
}

bool CycleTimer::Armed() const {
  ozo::IRunnable* sink = Sink();
  return sink != nullptr && manual_->IsArmed(sink);
}

std::optional<uint32_t> CycleTimer::Interval() const {
  ozo::IRunnable* sink = Sink();
  if (sink == nullptr) {
    return std::nullopt;
  }
  return manual_->Interval(sink);
}

void CycleTimer::SetRemoveHook(std::function<void()> hook) {
  std::lock_guard hold(mutex_);
  remove_hook_ = std::move(hook);
}

ozo::IRunnable* CycleTimer::Sink() const {
  std::lock_guard hold(mutex_);
  return sink_;
}

ozo::ResultCode CycleTimer::AddTimer(ozo::IRunnable* sink, uint32_t interval_ms) {
  {
    std::lock_guard hold(mutex_);
    sink_ = sink;
  }
  return manual_->AddTimer(sink, interval_ms);
}

ozo::ResultCode CycleTimer::IsTimerActive(ozo::IRunnable* sink) {
  return manual_->IsTimerActive(sink);
}

ozo::ResultCode CycleTimer::StartTimer(ozo::IRunnable* sink, uint32_t interval_ms) {
  {
    std::lock_guard hold(mutex_);
    sink_ = sink;
  }
  return manual_->StartTimer(sink, interval_ms);
}

ozo::ResultCode CycleTimer::StopTimer(ozo::IRunnable* sink) {
  return manual_->StopTimer(sink);
}

ozo::ResultCode CycleTimer::RemoveTimer(ozo::IRunnable* sink) {
  std::function<void()> hook;
  {
    std::unique_lock hold(mutex_);
    std::thread::id self = std::this_thread::get_id();
    // Runs on the calling thread are not waited for, or a sink removing itself from its own run
    // would block forever. With runs on threads A and B and the call made on A, the wait ends once
    // B is gone.
    run_ended_.wait(hold, [&] {
      return std::all_of(running_.begin(), running_.end(),
                         [&](std::thread::id runner) { return runner == self; });
    });
    if (sink_ == sink) {
      sink_ = nullptr;
    }
    // Copied so that it can be called without the lock and may use the timer; by then a Fire finds
    // no sink if the removed one was current.
    hook = remove_hook_;
  }
  if (hook) {
    hook();
  }
  return manual_->RemoveTimer(sink);
}

}  // namespace vyn_test
