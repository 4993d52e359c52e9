#include "platform/semaphore.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "platform/win32_error.h"

namespace platform {
namespace {

// ERROR_TOO_MANY_POSTS: a release would pass the maximum count.
constexpr uint32_t kTooManyPostsError = 298;

}  // namespace

struct Semaphore::Counter {
  Counter(int32_t initial, int32_t maximum) : count(initial), maximum(maximum) {}

  std::mutex mutex;
  std::condition_variable available;
  int32_t count;
  const int32_t maximum;
};

Semaphore::Semaphore() = default;
Semaphore::~Semaphore() = default;

ozo::ResultCode Semaphore::Create(int32_t initial, int32_t maximum) {
  if (counter_ != nullptr) {
    return ozo::rcInvalidState;
  }
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    return ozo::rcInvalidArgument;
  }
  counter_ = std::make_unique<Counter>(initial, maximum);
  return ozo::rcOk;
}

ozo::ResultCode Semaphore::Wait() {
  if (counter_ == nullptr) {
    return ResultFromErrno(EBADF);
  }
  std::unique_lock lock(counter_->mutex);
  counter_->available.wait(lock, [this] { return counter_->count > 0; });
  --counter_->count;
  return ozo::rcOk;
}

ozo::ResultCode Semaphore::Release(int32_t count, int32_t* previous) {
  if (counter_ == nullptr) {
    return ResultFromErrno(EBADF);
  }
  if (count < 1) {
    return ozo::rcInvalidArgument;
  }
  {
    std::lock_guard lock(counter_->mutex);
    if (count > counter_->maximum - counter_->count) {
      return ozo::ResultFromWin32Error(kTooManyPostsError);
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
  return ozo::rcOk;
}

ozo::ResultCode Semaphore::Close() {
  if (counter_ == nullptr) {
    return ResultFromErrno(EBADF);
  }
  counter_.reset();
  return ozo::rcOk;
}

}  // namespace platform
