/*
 * Blocks each SendAllFiles call on a condition variable while the hold is set, and keeps counters
 * under the same mutex so that a test can wait for passes and see how many overlapped.
 */
#include "tests/support/p2p_storage/held_storage_control.h"

#include <algorithm>
#include <chrono>

namespace vyn_test {

void HeldStorageControl::Hold() {
  std::lock_guard lock(mutex_);
  held_ = true;
}

void HeldStorageControl::Let() {
  std::lock_guard lock(mutex_);
  held_ = false;
  changed_.notify_all();
}

void HeldStorageControl::SetResult(ozo::ResultCode rc) {
  std::lock_guard lock(mutex_);
  result_ = rc;
}

bool HeldStorageControl::AwaitPasses(int count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return passes_ >= count; });
}

int HeldStorageControl::Passes() const {
  std::lock_guard lock(mutex_);
  return passes_;
}

int HeldStorageControl::Waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

int HeldStorageControl::MostAtOnce() const {
  std::lock_guard lock(mutex_);
  return most_at_once_;
}

ozo::ResultCode HeldStorageControl::SendAllFiles() {
  std::unique_lock lock(mutex_);
  ++passes_;
  ++running_;
  most_at_once_ = std::max(most_at_once_, running_);
  changed_.notify_all();
  // Without a hold the wait below returns without releasing the mutex, so Waiting never shows this
  // pass.
  ++waiting_;
  changed_.wait(lock, [this] { return !held_; });
  --waiting_;
  --running_;
  // Read after the wait, so a SetResult made during the hold reaches the held passes too.
  return result_;
}

ozo::ResultCode HeldStorageControl::RemoveObject(const uint8_t*) {
  return ozo::rcNotImplemented;
}

}  // namespace vyn_test
