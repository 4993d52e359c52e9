// A counting semaphore with a maximum count, as the readers-writer lock's gates use it.
#ifndef PLATFORM_SEMAPHORE_H_
#define PLATFORM_SEMAPHORE_H_

#include <cstdint>
#include <memory>

#include "platform/win32_error.h"

namespace platform {

// Holds one semaphore once created, like a handle: every operation on an empty handle fails
// with kErrorInvalidHandle. Each operation answers a Windows error number, kErrorSuccess on
// success. Create and Close must not run while other threads use it.
class Semaphore {
 public:
  Semaphore();
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Creates a semaphore holding `initial` of at most `maximum` units; kErrorInvalidParameter
  // unless 0 <= initial <= maximum and maximum > 0, kErrorAlreadyInitialized when one is held
  // already.
  Win32Error Create(int32_t initial, int32_t maximum);
  // Takes one unit, waiting without time-out until one is there.
  Win32Error Wait();
  // Adds `count` units, releasing that many waiters; `previous` (may be null) receives the count
  // before. kErrorInvalidParameter for a count below 1; passing the maximum fails with
  // kErrorTooManyPosts and adds nothing.
  Win32Error Release(int32_t count, int32_t* previous = nullptr);
  // Destroys the semaphore; the handle is empty afterwards.
  Win32Error Close();

 private:
  struct Counter;
  std::unique_ptr<Counter> counter_;
};

}  // namespace platform

#endif  // PLATFORM_SEMAPHORE_H_
