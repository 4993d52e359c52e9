// The host timer: runs registered IRunnable sinks on its own thread, one at a time.
#ifndef HOST_TIMER_H_
#define HOST_TIMER_H_

#include <cstdint>

#include "host/runnable.h"

namespace ozo {

// An armed sink runs `interval_ms` after it was armed and then again `interval_ms` after each
// run ends, until it is stopped or removed. The timer keeps a reference to each registered sink.
struct ITimer : IObject {
  static constexpr InterfaceId kId = 0xCCD50778;

  // Registers `sink` and arms it: rcOk; rcAlreadyDone when it is registered already.
  virtual ResultCode AddTimer(IRunnable* sink, uint32_t interval_ms) = 0;
  // rcOk when `sink` is armed, rcFalse when it is stopped or not registered.
  virtual ResultCode IsTimerActive(IRunnable* sink) = 0;
  // Arms `sink` (registering it when needed) to run `interval_ms` from now, also when it is
  // armed already or running: rcOk.
  virtual ResultCode StartTimer(IRunnable* sink, uint32_t interval_ms) = 0;
  // Disarms `sink`, which stays registered; a run in progress finishes: rcOk, rcFalse when it
  // is not registered.
  virtual ResultCode StopTimer(IRunnable* sink) = 0;
  // Unregisters `sink` and waits for its run in progress, unless called from the timer's own
  // thread; afterwards the timer never touches it again: rcOk, rcFalse when not registered.
  virtual ResultCode RemoveTimer(IRunnable* sink) = 0;

 protected:
  ~ITimer() = default;
};

}  // namespace ozo

#endif  // HOST_TIMER_H_
