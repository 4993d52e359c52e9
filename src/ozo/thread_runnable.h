// The framework's thread runnable: a heap object that calls one member procedure of an object
// on a thread of its own. The thread's entry routine runs it, deletes it and ends the thread
// with the procedure's value; while a runnable exists the module counts as in use, so that it
// is not unloaded under a thread that is still inside its code.
//
//   platform::Thread thread;
//   auto* runnable = new ozo::detail::ThreadRunnableFn1<Task>(this, &Task::WorkerThread);
//   ozo::CheckResult(ozo::ResultFromWin32Error(ozo::detail::StartThreadRunnable(thread, runnable)),
//                    u"Thread starting failed");
//
// This header belongs to the framework's implementation (src/ozo): it uses the port layer.
#ifndef OZO_THREAD_RUNNABLE_H_
#define OZO_THREAD_RUNNABLE_H_

#include <cstdint>

#include "ozo/module_lock.h"
#include "platform/thread.h"
#include "platform/win32_error.h"

namespace ozo::detail {

// What a thread runs; deleted by the thread's entry routine once it has run.
class ThreadRunnable {
 public:
  ThreadRunnable() = default;
  virtual ~ThreadRunnable() = default;
  ThreadRunnable(const ThreadRunnable&) = delete;
  ThreadRunnable& operator=(const ThreadRunnable&) = delete;

  // Does the thread's work; the value is the thread's exit code.
  virtual uint32_t Run() = 0;

 private:
  ObjectModuleAutoLock moduleLock_;
};

// Calls `procedure` of `object`, which must outlive the call.
template <class T>
class ThreadRunnableFn1 final : public ThreadRunnable {
 public:
  using Procedure = uint32_t (T::*)();

  // Holds `object` and the member `procedure` to call.
  ThreadRunnableFn1(T* object, Procedure procedure) : object_(object), procedure_(procedure) {}

  // Calls the procedure.
  uint32_t Run() override { return (object_->*procedure_)(); }

 private:
  T* object_;
  Procedure procedure_;
};

// The thread's entry routine: runs `runnable`, deletes it and returns the run's value.
uint32_t RunThreadRunnable(ThreadRunnable* runnable);

// Starts a new thread in `thread` (which must hold none) that runs `runnable` through
// RunThreadRunnable. kErrorSuccess, or the Windows error after deleting `runnable`.
platform::Win32Error StartThreadRunnable(platform::Thread& thread, ThreadRunnable* runnable);

}  // namespace ozo::detail

#endif  // OZO_THREAD_RUNNABLE_H_
