/*
 * A reader/writer lock built from counters under a short mutex and two semaphores on which threads
 * sleep when they can't enter. state_ counts the readers inside, is 0 when free and -1 under a
 * writer. Unlock chooses the next owners, waiting writers first, and opens their gate. Create has
 * to succeed before threads may wait, because it makes the gates.
 */
#include "ozo/system/sync/rw_lock.h"

#include <mutex>

#include "platform/semaphore.h"
#include "platform/thread.h"

namespace ozo {
namespace {

// Maximum count of either gate.
constexpr int32_t kGateMaximum = 0x7FFFFFFF;

}  // namespace

struct RWLock::Gates {
  platform::Semaphore readers;
  platform::Semaphore writers;
};

RWLock::RWLock() : gates_(std::make_unique<Gates>()) {}

RWLock::~RWLock() = default;

ResultCode RWLock::Create() {
  {
    std::lock_guard lock(guard_);
    waiting_readers_ = 0;
    waiting_writers_ = 0;
    state_ = 0;
  }
  writer_thread_.store(kNoWriter, std::memory_order_relaxed);
  ResultCode rc = ResultFromWin32Error(gates_->readers.Create(0, kGateMaximum));
  if (Failed(rc)) {
    return rc;
  }
  rc = ResultFromWin32Error(gates_->writers.Create(0, kGateMaximum));
  if (Failed(rc)) {
    gates_->readers.Close();
    return rc;
  }
  return rcOk;
}

ResultCode RWLock::LockShared() {
  bool must_wait;
  {
    std::lock_guard lock(guard_);
    // A waiting writer also holds back new readers; otherwise overlapping readers could keep
    // state_ above 0 and starve it.
    must_wait = waiting_writers_ != 0 || state_ < 0;
    if (must_wait) {
      ++waiting_readers_;
    } else {
      ++state_;
    }
  }
  // Waits outside the guard, since Unlock needs the guard to hand the lock over.
  return must_wait ? ResultFromWin32Error(gates_->readers.Wait()) : rcOk;
}

ResultCode RWLock::LockExclusive() {
  bool must_wait;
  {
    std::lock_guard lock(guard_);
    must_wait = state_ != 0;
    if (must_wait) {
      ++waiting_writers_;
    } else {
      state_ = -1;
    }
  }
  if (must_wait) {
    ResultCode rc = ResultFromWin32Error(gates_->writers.Wait());
    if (Failed(rc)) {
      return rc;
    }
  }
  writer_thread_.store(platform::CurrentThreadId(), std::memory_order_relaxed);
  return rcOk;
}

ResultCode RWLock::Unlock() {
  platform::Semaphore* gate = nullptr;
  int32_t released = 0;
  {
    std::lock_guard lock(guard_);
    if (state_ > 0) {
      --state_;
    } else {
      state_ = 0;
      writer_thread_.store(kNoWriter, std::memory_order_relaxed);
    }
    // The hand-over sets the state on behalf of the threads it wakes: they own the lock as
    // soon as their wait returns.
    if (state_ == 0) {
      if (waiting_writers_ > 0) {
        --waiting_writers_;
        state_ = -1;
        gate = &gates_->writers;
        released = 1;
      } else if (waiting_readers_ > 0) {
        // With three readers waiting, state_ becomes 3 and the gate is released by 3, one pass for
        // each.
        state_ = waiting_readers_;
        waiting_readers_ = 0;
        gate = &gates_->readers;
        released = state_;
      }
    }
  }
  // The semaphore keeps its count, so a thread that has registered but not yet begun to wait still
  // gets its pass.
  if (gate != nullptr) {
    gate->Release(released);
  }
  return rcOk;
}

void RWLock::Destroy() {
  gates_->readers.Close();
  gates_->writers.Close();
}

int32_t RWLock::State() const {
  std::lock_guard lock(guard_);
  return state_;
}

int32_t RWLock::WaitingReaders() const {
  std::lock_guard lock(guard_);
  return waiting_readers_;
}

int32_t RWLock::WaitingWriters() const {
  std::lock_guard lock(guard_);
  return waiting_writers_;
}

}  // namespace ozo
