// A manual-reset event: once set, it releases every waiter until it is reset.
#ifndef PLATFORM_EVENT_H_
#define PLATFORM_EVENT_H_

#include <cstdint>
#include <memory>

#include "platform/win32_error.h"

namespace platform {

// Wait time that never runs out.
inline constexpr uint32_t kInfiniteWait = 0xFFFFFFFF;

// Holds one event once created, like a handle: every operation on an empty handle fails with
// kErrorInvalidHandle. Each operation answers a Windows error number, kErrorSuccess on
// success. Create and Close must not run while other threads use it.
class ManualResetEvent {
 public:
  ManualResetEvent();
  ~ManualResetEvent();
  ManualResetEvent(const ManualResetEvent&) = delete;
  ManualResetEvent& operator=(const ManualResetEvent&) = delete;

  // Creates the event, set when `signalled`; kErrorAlreadyInitialized when one is held
  // already.
  Win32Error Create(bool signalled);
  // Sets the event, releasing every waiter.
  Win32Error Set();
  // Clears the event.
  Win32Error Reset();
  // Waits at most `milliseconds` (kInfiniteWait: no limit) for the event to be set:
  // kErrorSuccess when it is, kErrorWaitTimeout when the time ran out.
  Win32Error Wait(uint32_t milliseconds);
  // Destroys the event; the handle is empty afterwards.
  Win32Error Close();

 private:
  struct Signal;
  std::unique_ptr<Signal> signal_;
};

}  // namespace platform

#endif  // PLATFORM_EVENT_H_
