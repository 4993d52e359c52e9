/*
 * Builds the semaphore from a mutex, a condition variable and a count that stays between 0 and the
 * maximum. Wait sleeps until the count is above 0 and takes one unit; Release adds units under the
 * same mutex and then wakes waiters. A null counter is the empty handle, which Create fills and
 * Close restores.
 */
#include "platform/semaphore.h"

#include <condition_variable>
#include <mutex>

namespace platform {
struct Semaphore::Counter {
  Counter(int32_t initial, int32_t maximum) : count(initial), maximum(maximum) {}

  std::mutex mutex;
  std::condition_variable available;
  int32_t count;
  const int32_t maximum;
};

// Constructor and destructor are defined here because unique_ptr can delete Counter only where the
// type is complete.
Semaphore::Semaphore() = default;
Semaphore::~Semaphore() = default;

Win32Error Semaphore::Create(int32_t initial, int32_t maximum) {
  if (counter_ != nullptr) {
    return kErrorAlreadyInitialized;
  }
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    return kErrorInvalidParameter;
  }
  counter_ = std::make_unique<Counter>(initial, maximum);
  return kErrorSuccess;
}

Win32Error Semaphore::Wait() {
  if (counter_ == nullptr) {
    return kErrorInvalidHandle;
  }
  std::unique_lock lock(counter_->mutex);
  // The condition is tested again after each wake-up, so a spurious one, or a unit already taken
  // by another thread, just continues the wait.
  counter_->available.wait(lock, [this] { return counter_->count > 0; });
  --counter_->count;
  return kErrorSuccess;
}

Win32Error Semaphore::Release(int32_t count, int32_t* previous) {
  if (counter_ == nullptr) {
    return kErrorInvalidHandle;
  }
  if (count < 1) {
    return kErrorInvalidParameter;
  }
  {
    std::lock_guard lock(counter_->mutex);
    // Comparing with the room left avoids overflow: at maximum 0x7FFFFFFF and count 1, adding
    // 0x7FFFFFFF would exceed int32_t, while the subtraction gives 0x7FFFFFFE.
    if (count > counter_->maximum - counter_->count) {
      return kErrorTooManyPosts;
    }
    if (previous != nullptr) {
      *previous = counter_->count;
    }
    counter_->count += count;
  }
  if (count == 1) {
    counter_->available.notify_one();
  } else {
    counter_->available.notify_all();
  }
  return kErrorSuccess;
}

Win32Error Semaphore::Close() {
  if (counter_ == nullptr) {
    return kErrorInvalidHandle;
  }
  counter_.reset();
  return kErrorSuccess;
}

}  // namespace platform
