// A manual-reset event: once set, it releases every waiter until it is reset.
#ifndef PLATFORM_EVENT_H_
#define PLATFORM_EVENT_H_

#include <cstdint>
#include <memory>

#include "ozo/result.h"

namespace platform {

// Wait time that never runs out.
inline constexpr uint32_t kInfiniteWait = 0xFFFFFFFF;

// Holds one event once created, like a handle: every operation on an empty handle fails with
// rcPlatformInvalidHandle. Create and Close must not run while other threads use it.
class ManualResetEvent {
 public:
  ManualResetEvent();
  ~ManualResetEvent();
  ManualResetEvent(const ManualResetEvent&) = delete;
  ManualResetEvent& operator=(const ManualResetEvent&) = delete;

  // Creates the event, set when `signalled`; rcInvalidState when one is held already.
  ozo::ResultCode Create(bool signalled);
  // Sets the event, releasing every waiter.
  ozo::ResultCode Set();
  // Clears the event.
  ozo::ResultCode Reset();
  // Waits at most `milliseconds` (kInfiniteWait: no limit) for the event to be set: rcOk when
  // it is, rcFalse when the time ran out.
  ozo::ResultCode Wait(uint32_t milliseconds);
  // Destroys the event; the handle is empty afterwards.
  ozo::ResultCode Close();

 private:
  struct Signal;
  std::unique_ptr<Signal> signal_;
};

}  // namespace platform

#endif  // PLATFORM_EVENT_H_
