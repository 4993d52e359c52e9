#include "ozo/thread_runnable.h"

namespace ozo::detail {

uint32_t RunThreadRunnable(ThreadRunnable* runnable) {
  const uint32_t value = runnable->Run();
  delete runnable;
  return value;
}

platform::Win32Error StartThreadRunnable(platform::Thread& thread, ThreadRunnable* runnable) {
  // The port layer's threads keep no exit code: the value of the run ends with the thread.
  const platform::Win32Error error =
      thread.Start([runnable] { static_cast<void>(RunThreadRunnable(runnable)); });
  if (error != platform::kErrorSuccess) {
    delete runnable;
  }
  return error;
}

}  // namespace ozo::detail
