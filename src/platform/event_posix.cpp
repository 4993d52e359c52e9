/*
 * Builds the manual-reset event from a flag, a mutex and a condition variable. Set and Reset
 * change the flag under the mutex and Wait checks it there, so a Set between a waiter's check and
 * its sleep is not missed.
 */
#include "platform/event.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

struct ManualResetEvent::Signal {
  explicit Signal(bool signalled) : set(signalled) {}

  std::mutex mutex;
  std::condition_variable changed;
  bool set;
};

ManualResetEvent::ManualResetEvent() = default;
ManualResetEvent::~ManualResetEvent() = default;

Win32Error ManualResetEvent::Create(bool signalled) {
  if (signal_ != nullptr) {
    return kErrorAlreadyInitialized;
  }
  signal_ = std::make_unique<Signal>(signalled);
  return kErrorSuccess;
}

Win32Error ManualResetEvent::Set() {
  if (signal_ == nullptr) {
    return kErrorInvalidHandle;
  }
  {
    std::lock_guard lock(signal_->mutex);
    signal_->set = true;
  }
  // Notifies after the mutex is released, so woken threads need not block on it at once.
  signal_->changed.notify_all();
  return kErrorSuccess;
}

Win32Error ManualResetEvent::Reset() {
  if (signal_ == nullptr) {
    return kErrorInvalidHandle;
  }
  std::lock_guard lock(signal_->mutex);
  signal_->set = false;
  return kErrorSuccess;
}

Win32Error ManualResetEvent::Wait(uint32_t milliseconds) {
  if (signal_ == nullptr) {
    return kErrorInvalidHandle;
  }
  std::unique_lock lock(signal_->mutex);
  auto is_set = [this] { return signal_->set; };
  // Handled apart because kInfiniteWait taken as a number would run out after about 49.7 days.
  if (milliseconds == kInfiniteWait) {
    signal_->changed.wait(lock, is_set);
    return kErrorSuccess;
  }
  // The predicate absorbs spurious wakeups, and a time of 0 just polls the flag.
  bool set = signal_->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), is_set);
  return set ? kErrorSuccess : kErrorWaitTimeout;
}

Win32Error ManualResetEvent::Close() {
  if (signal_ == nullptr) {
    return kErrorInvalidHandle;
  }
  signal_.reset();
  return kErrorSuccess;
}

}  // namespace platform
