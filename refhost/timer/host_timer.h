// The reference host's timer: one thread runs the armed sinks when they are due, one at a time.
//
// A sink runs `interval` after StartTimer and then `interval` after the end of each run until
// it is stopped or removed; StartTimer inside a run sets the next run to `interval` after that
// call. RemoveTimer waits until a run of the sink in progress has ended, unless it is called on
// the timer's thread (from a run, where waiting would never end).
#ifndef REFHOST_TIMER_HOST_TIMER_H_
#define REFHOST_TIMER_HOST_TIMER_H_

#include <memory>
#include <thread>

#include "host/timer.h"
#include "ozo/interface_table.h"

namespace refhost {

class HostTimer : public ozo::ITimer {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::ITimer, ozo::IObject, ozo::ITimer>>;

  // Starts the timer's thread.
  HostTimer();
  // Stops the thread after a run in progress (the thread is left to end by itself when the
  // timer is destroyed from one of its own runs) and releases the sinks.
  ~HostTimer();
  HostTimer(const HostTimer&) = delete;
  HostTimer& operator=(const HostTimer&) = delete;

  // Calls of RemoveTimer that are waiting for a run to end.
  size_t RemovalsWaiting() const;

  // The ITimer operations (include/host/timer.h).
  ozo::ResultCode AddTimer(ozo::IRunnable* sink, uint32_t interval_ms) override;
  ozo::ResultCode IsTimerActive(ozo::IRunnable* sink) override;
  ozo::ResultCode StartTimer(ozo::IRunnable* sink, uint32_t interval_ms) override;
  ozo::ResultCode StopTimer(ozo::IRunnable* sink) override;
  ozo::ResultCode RemoveTimer(ozo::IRunnable* sink) override;

 private:
  // The sinks and the thread's state, shared with the thread.
  struct State;
  // Arms `sink` as StartTimer does; `only_new` refuses a registered sink.
  ozo::ResultCode Arm(ozo::IRunnable* sink, uint32_t interval_ms, bool only_new);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace refhost

#endif  // REFHOST_TIMER_HOST_TIMER_H_
