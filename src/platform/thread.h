// Threads as handles: the end of a thread can be waited for more than once, and the handle
// closed separately from the thread.
#ifndef PLATFORM_THREAD_H_
#define PLATFORM_THREAD_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/win32_error.h"

namespace platform {

// The calling thread's id in the system (never 0xFFFFFFFF).
uint32_t CurrentThreadId();

// Holds one thread once started. Each operation answers a Windows error number, kErrorSuccess
// on success. Wait may run on several threads at once; Start and Close must not run while other
// threads use the handle.
class Thread {
 public:
  Thread();
  // Closes the handle; a thread still running goes on by itself.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Runs `body` on a new thread; kErrorAlreadyInitialized while a thread is held,
  // kErrorInvalidParameter for an empty body.
  Win32Error Start(std::function<void()> body);
  // Waits without time-out until the thread has ended; again after that it returns at once.
  // The thread itself gets a failure instead of waiting for ever; an empty handle
  // kErrorInvalidHandle.
  Win32Error Wait();
  // Gives up the handle; a thread still running goes on by itself.
  Win32Error Close();
  // True while a thread is held.
  bool is_open() const { return runner_ != nullptr; }

 private:
  struct Runner;
  std::shared_ptr<Runner> runner_;
};

}  // namespace platform

#endif  // PLATFORM_THREAD_H_
