/*
 * Keeps a map from sink pointer to a held reference, an armed flag and an interval, and runs sinks
 * on the caller's thread instead of waiting for time to pass. AddTimer and StartTimer both go
 * through Arm, StopTimer only clears the flag, and RemoveTimer erases the entry. Fire and FireAll
 * pick sinks under mutex_ but run them after releasing it, so a running sink can call back into
 * the timer.
 */
#include "tests/support/common/manual_timer.h"

#include <vector>

namespace vyn_test {

ManualTimer::~ManualTimer() = default;

bool ManualTimer::Fire(ozo::IRunnable* sink) {
  ozo::ref_ptr<ozo::IRunnable> target;
  {
    std::lock_guard guard(mutex_);
    auto entry = entries_.find(sink);
    if (entry == entries_.end() || !entry->second.armed) {
      return false;
    }
    // This second reference keeps the sink alive through Run even if it removes itself from the
    // timer meanwhile.
    target = entry->second.sink;
  }
  target->Run();
  return true;
}

int ManualTimer::FireAll() {
  // The pointers serve only as keys: Fire looks each one up again, so a sink stopped or removed by
  // an earlier one is skipped. With two armed sinks where the first stops the second, the result
  // is 1.
  std::vector<ozo::IRunnable*> armed;
  {
    std::lock_guard guard(mutex_);
    for (const auto& [sink, entry] : entries_) {
      if (entry.armed) {
        armed.push_back(sink);
      }
    }
  }
  int fired = 0;
  for (ozo::IRunnable* sink : armed) {
    fired += Fire(sink) ? 1 : 0;
  }
  return fired;
}

bool ManualTimer::IsArmed(ozo::IRunnable* sink) const {
  std::lock_guard guard(mutex_);
  auto entry = entries_.find(sink);
  return entry != entries_.end() && entry->second.armed;
}

bool ManualTimer::IsRegistered(ozo::IRunnable* sink) const {
  std::lock_guard guard(mutex_);
  return entries_.count(sink) != 0;
}

std::optional<uint32_t> ManualTimer::Interval(ozo::IRunnable* sink) const {
  std::lock_guard guard(mutex_);
  auto entry = entries_.find(sink);
  if (entry == entries_.end()) {
    return std::nullopt;
  }
  return entry->second.interval_ms;
}

std::vector<uint32_t> ManualTimer::ArmedIntervals() const {
  std::lock_guard guard(mutex_);
  std::vector<uint32_t> intervals;
  for (const auto& [sink, entry] : entries_) {
    if (entry.armed) {
      intervals.push_back(entry.interval_ms);
    }
  }
  return intervals;
}

int ManualTimer::StartCalls() const {
  std::lock_guard guard(mutex_);
  return start_calls_;
}

int ManualTimer::StopCalls() const {
  std::lock_guard guard(mutex_);
  return stop_calls_;
}

int ManualTimer::RemoveCalls() const {
  std::lock_guard guard(mutex_);
  return remove_calls_;
}

ozo::ResultCode ManualTimer::Arm(ozo::IRunnable* sink, uint32_t interval_ms, bool only_new) {
  std::lock_guard guard(mutex_);
  // Counted before the checks, so refused calls show in StartCalls too.
  ++start_calls_;
  if (sink == nullptr) {
    return ozo::rcInvalidArgument;
  }
  auto [entry, added] = entries_.try_emplace(sink);
  // A stopped sink is still registered, so AddTimer refuses it and leaves it stopped with its old
  // interval; StartTimer arms it again.
  if (!added && only_new) {
    return ozo::rcAlreadyDone;
  }
  if (added) {
    entry->second.sink = ozo::ref_ptr<ozo::IRunnable>(sink);
  }
  entry->second.armed = true;
  entry->second.interval_ms = interval_ms;
  return ozo::rcOk;
}

ozo::ResultCode ManualTimer::AddTimer(ozo::IRunnable* sink, uint32_t interval_ms) {
  return Arm(sink, interval_ms, true);
}

ozo::ResultCode ManualTimer::StartTimer(ozo::IRunnable* sink, uint32_t interval_ms) {
  return Arm(sink, interval_ms, false);
}

ozo::ResultCode ManualTimer::IsTimerActive(ozo::IRunnable* sink) {
  return IsArmed(sink) ? ozo::rcOk : ozo::rcFalse;
}

ozo::ResultCode ManualTimer::StopTimer(ozo::IRunnable* sink) {
  std::lock_guard guard(mutex_);
  ++stop_calls_;
  auto entry = entries_.find(sink);
  if (entry == entries_.end()) {
    return ozo::rcFalse;
  }
  entry->second.armed = false;
  return ozo::rcOk;
}

ozo::ResultCode ManualTimer::RemoveTimer(ozo::IRunnable* sink) {
  // Declared before the guard, so it is destroyed after the unlock: dropping the last reference
  // may run a destructor that calls this timer.
  ozo::ref_ptr<ozo::IRunnable> removed;
  std::lock_guard guard(mutex_);
  ++remove_calls_;
  auto entry = entries_.find(sink);
  if (entry == entries_.end()) {
    return ozo::rcFalse;
  }
  removed = std::move(entry->second.sink);
  entries_.erase(entry);
  return ozo::rcOk;
}

}  // namespace vyn_test
