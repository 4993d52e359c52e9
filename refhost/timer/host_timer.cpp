/*
 * Runs registered sinks on one thread at their due times. Arm, StopTimer and RemoveTimer change
 * the entries under the state's mutex, while Loop picks the earliest armed entry, waits for it and
 * runs its sink with the mutex released. Because entries can change during a run, each arming or
 * stop gets a new number, which Loop compares when the run ends. The state is held by shared
 * pointer from both the timer and the thread, so the thread can finish even when a run destroys
 * the timer.
 */
#include "refhost/timer/host_timer.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "ozo/boundary.h"
#include "ozo/ref_ptr.h"
#include "refhost/host_result.h"

namespace refhost {
namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

// The mutex guards the members below it. It is not held while a sink runs or while the timer's
// reference to a sink is released, since both may call back into the timer.
struct HostTimer::State {
  struct Entry {
    ozo::ref_ptr<ozo::IRunnable> sink;
    bool armed = false;
    uint32_t interval_ms = 0;
    Clock::time_point due;
    // Changes whenever the entry is armed or stopped, so a run that ends knows whether the
    // entry was re-armed meanwhile.
    uint64_t arming = 0;
  };

  // Runs the sinks when they are due until `stopping` is set.
  void Loop();

  mutable std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable run_ended;
  std::map<ozo::IRunnable*, Entry> entries;
  // Compared by address only; it stays set until the loop has dropped its own reference to the
  // sink.
  ozo::IRunnable* running = nullptr;
  std::thread::id thread_id;
  uint64_t next_arming = 1;
  size_t removals_waiting = 0;
  bool stopping = false;
};

void HostTimer::State::Loop() {
  std::unique_lock lock(mutex);
  while (!stopping) {
    auto next = entries.end();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      // Picks the earliest due time by a linear search; on equal times the entry that comes first
      // in the map wins.
      if (it->second.armed && (next == entries.end() || it->second.due < next->second.due)) {
        next = it;
      }
    }
    if (next == entries.end()) {
      wake.wait(lock);
      continue;
    }
    // A copy: the entry may be removed while the thread waits.
    const Clock::time_point due = next->second.due;
    // Both waits go back to the top of the loop, because an entry may have been armed, stopped or
    // removed meanwhile and the choice has to be made again.
    if (due > Clock::now()) {
      wake.wait_until(lock, due);
      continue;
    }
    ozo::IRunnable* key = next->first;
    // This reference keeps the sink alive through its run even if RemoveTimer erases the entry
    // meanwhile.
    ozo::ref_ptr<ozo::IRunnable> sink = next->second.sink;
    const uint64_t arming = next->second.arming;
    running = key;
    lock.unlock();
    try {
      sink->Run();
    } catch (...) {
      // A sink that breaks the no-exception rule must not end the timer for everyone else.
    }
    // Released before the mutex is taken, as this may destroy the sink, and while `running` is
    // still set, so a waiting RemoveTimer returns only after this reference is gone.
    sink.reset();
    lock.lock();
    running = nullptr;
    auto entry = entries.find(key);
    // Example: a run begins with arming 5 and calls StartTimer, which makes it 6. The numbers
    // differ, so the due time set by that call is kept. If the number is still 5, the next run is
    // one interval from now.
    if (entry != entries.end() && entry->second.arming == arming && entry->second.armed) {
      entry->second.due = Clock::now() + std::chrono::milliseconds(entry->second.interval_ms);
    }
    run_ended.notify_all();
  }
}

HostTimer::HostTimer() : state_(std::make_shared<State>()) {
  thread_ = std::thread([state = state_] { state->Loop(); });
  std::lock_guard guard(state_->mutex);
  // No sink can be registered before the constructor returns, so the id is in place before the
  // first run, even though the thread has already started.
  state_->thread_id = thread_.get_id();
}

HostTimer::~HostTimer() {
  // Takes the sinks out of the state so that they are released at the end of the destructor,
  // outside the mutex and after the thread was joined or detached.
  std::map<ozo::IRunnable*, State::Entry> entries;
  {
    std::lock_guard guard(state_->mutex);
    state_->stopping = true;
    entries.swap(state_->entries);
    state_->wake.notify_all();
  }
  // True when a run released the last reference to the timer. A thread cannot join itself; the
  // detached loop sees `stopping` after the run and ends on its own copy of the state pointer.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

size_t HostTimer::RemovalsWaiting() const {
  std::lock_guard guard(state_->mutex);
  return state_->removals_waiting;
}

ozo::ResultCode HostTimer::Arm(ozo::IRunnable* sink, uint32_t interval_ms, bool only_new) {
  if (sink == nullptr) {
    return ozo::rcInvalidArgument;
  }
  return ozo::Boundary(ResultFromCurrentException, [&] {
    std::lock_guard guard(state_->mutex);
    if (state_->stopping) {
      return ozo::rcInvalidState;
    }
    auto [entry, added] = state_->entries.try_emplace(sink);
    if (!added && only_new) {
      return ozo::rcAlreadyDone;
    }
    if (added) {
      // Only a new entry takes a reference, so arming a registered sink again does not add one.
      entry->second.sink = ozo::ref_ptr<ozo::IRunnable>(sink);
    }
    entry->second.armed = true;
    entry->second.interval_ms = interval_ms;
    entry->second.due = Clock::now() + std::chrono::milliseconds(interval_ms);
    entry->second.arming = state_->next_arming++;
    // The new due time may be earlier than the one the thread is waiting for.
    state_->wake.notify_all();
    return ozo::rcOk;
  });
}

ozo::ResultCode HostTimer::AddTimer(ozo::IRunnable* sink, uint32_t interval_ms) {
  return Arm(sink, interval_ms, true);
}

ozo::ResultCode HostTimer::StartTimer(ozo::IRunnable* sink, uint32_t interval_ms) {
  return Arm(sink, interval_ms, false);
}

ozo::ResultCode HostTimer::IsTimerActive(ozo::IRunnable* sink) {
  std::lock_guard guard(state_->mutex);
  auto entry = state_->entries.find(sink);
  return entry != state_->entries.end() && entry->second.armed ? ozo::rcOk : ozo::rcFalse;
}

ozo::ResultCode HostTimer::StopTimer(ozo::IRunnable* sink) {
  std::lock_guard guard(state_->mutex);
  auto entry = state_->entries.find(sink);
  if (entry == state_->entries.end()) {
    return ozo::rcFalse;
  }
  // The thread needs no wake-up: at worst it wakes at the old due time, finds the entry disarmed
  // and chooses again. A run in progress is not waited for.
  entry->second.armed = false;
  entry->second.arming = state_->next_arming++;
  return ozo::rcOk;
}

ozo::ResultCode HostTimer::RemoveTimer(ozo::IRunnable* sink) {
  // Declared outside the block so that the timer's reference is released after the mutex, in case
  // it is the last one.
  ozo::ref_ptr<ozo::IRunnable> removed;
  bool found = false;
  {
    std::unique_lock lock(state_->mutex);
    auto entry = state_->entries.find(sink);
    if (entry != state_->entries.end()) {
      found = true;
      removed = std::move(entry->second.sink);
      state_->entries.erase(entry);
    }
    // Checked even when no entry was found, because the sink may have been removed earlier while
    // its run still goes on.
    if (sink != nullptr && state_->running == sink &&
        state_->thread_id != std::this_thread::get_id()) {
      ++state_->removals_waiting;
      // Waits for `running` to differ from this sink, not to be null, since the loop may already
      // be running another sink when this thread wakes.
      state_->run_ended.wait(lock, [this, sink] { return state_->running != sink; });
      --state_->removals_waiting;
    }
  }
  return found ? ozo::rcOk : ozo::rcFalse;
}

}  // namespace refhost
