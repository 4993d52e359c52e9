#include "platform/event.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/win32_error.h"

namespace platform {

struct ManualResetEvent::Signal {
  explicit Signal(bool signalled) : set(signalled) {}

  std::mutex mutex;
  std::condition_variable changed;
  bool set;
};

ManualResetEvent::ManualResetEvent() = default;
ManualResetEvent::~ManualResetEvent() = default;

ozo::ResultCode ManualResetEvent::Create(bool signalled) {
  if (signal_ != nullptr) {
    return ozo::rcInvalidState;
  }
  signal_ = std::make_unique<Signal>(signalled);
  return ozo::rcOk;
}

ozo::ResultCode ManualResetEvent::Set() {
  if (signal_ == nullptr) {
    return ResultFromErrno(EBADF);
  }
  {
    std::lock_guard lock(signal_->mutex);
    signal_->set = true;
  }
  signal_->changed.notify_all();
  return ozo::rcOk;
}

ozo::ResultCode ManualResetEvent::Reset() {
  if (signal_ == nullptr) {
    return ResultFromErrno(EBADF);
  }
  std::lock_guard lock(signal_->mutex);
  signal_->set = false;
  return ozo::rcOk;
}

ozo::ResultCode ManualResetEvent::Wait(uint32_t milliseconds) {
  if (signal_ == nullptr) {
    return ResultFromErrno(EBADF);
  }
  std::unique_lock lock(signal_->mutex);
  auto is_set = [this] { return signal_->set; };
  if (milliseconds == kInfiniteWait) {
    signal_->changed.wait(lock, is_set);
    return ozo::rcOk;
  }
  bool set = signal_->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), is_set);
  return set ? ozo::rcOk : ozo::rcFalse;
}

ozo::ResultCode ManualResetEvent::Close() {
  if (signal_ == nullptr) {
    return ResultFromErrno(EBADF);
  }
  signal_.reset();
  return ozo::rcOk;
}

}  // namespace platform
