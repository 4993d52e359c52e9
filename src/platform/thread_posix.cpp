#include "platform/thread.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/win32_error.h"

namespace platform {

uint32_t CurrentThreadId() {
  return static_cast<uint32_t>(gettid());
}

// Shared by the handle and the thread, so that a thread whose handle was closed still finds it.
struct Thread::Runner {
  std::mutex publishing;  // held by Start until the handle is complete
  std::mutex joining;     // held by the waiter that joins the thread
  std::thread thread;
  std::thread::id id;
  bool ended = false;
};

Thread::Thread() = default;

Thread::~Thread() {
  Close();
}

Win32Error Thread::Start(std::function<void()> body) {
  if (runner_ != nullptr) {
    return kErrorAlreadyInitialized;
  }
  if (!body) {
    return kErrorInvalidParameter;
  }
  try {
    auto runner = std::make_shared<Runner>();
    std::unique_lock publishing(runner->publishing);
    runner->thread = std::thread([runner, body = std::move(body)] {
      // The body starts once the handle is complete, so it may use the handle itself.
      { std::lock_guard published(runner->publishing); }
      body();
    });
    runner->id = runner->thread.get_id();
    runner_ = std::move(runner);
  } catch (const std::system_error& e) {
    return Win32ErrorFromErrno(e.code().value());
  } catch (const std::bad_alloc&) {
    return kErrorNotEnoughMemory;
  }
  return kErrorSuccess;
}

Win32Error Thread::Wait() {
  if (runner_ == nullptr) {
    return kErrorInvalidHandle;
  }
  if (runner_->id == std::this_thread::get_id()) {
    return Win32ErrorFromErrno(EDEADLK);
  }
  std::lock_guard lock(runner_->joining);
  if (!runner_->ended) {
    runner_->thread.join();
    runner_->ended = true;
  }
  return kErrorSuccess;
}

Win32Error Thread::Close() {
  if (runner_ == nullptr) {
    return kErrorInvalidHandle;
  }
  if (!runner_->ended) {
    runner_->thread.detach();
  }
  runner_.reset();
  return kErrorSuccess;
}

}  // namespace platform
