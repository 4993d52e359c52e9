// A timer that passes every call on to the host's timer and tells when a run of a sink has
// ended, on the timer's thread, before the timer can start another run. `vynhost queue --drain`
// counts the persistent queues there, between two send cycles of the queue sender, and learns
// whether the queue sender armed another cycle.
#ifndef TOOLS_VYNHOST_CYCLE_WATCH_H_
#define TOOLS_VYNHOST_CYCLE_WATCH_H_

#include <functional>
#include <map>
#include <mutex>

#include "host/host_object.h"
#include "host/timer.h"
#include "ozo/interface_table.h"
#include "ozo/ref_ptr.h"

namespace vynhost {

class CycleWatch : public ozo::ITimer {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::ITimer, ozo::IObject, ozo::ITimer>>;
  // Called after each run of a sink, on the timer's thread; `armed` tells whether the sink is
  // armed for another run. It must not call the watch.
  using RunEnded = std::function<void(bool armed)>;

  // Passes the calls on to `inner` and calls `ended` after every run.
  CycleWatch(ozo::ref_ptr<ozo::ITimer> inner, RunEnded ended);
  ~CycleWatch();
  CycleWatch(const CycleWatch&) = delete;
  CycleWatch& operator=(const CycleWatch&) = delete;

  // The ITimer operations (include/host/timer.h), with the same answers as `inner`'s.
  ozo::ResultCode AddTimer(ozo::IRunnable* sink, uint32_t interval_ms) override;
  ozo::ResultCode IsTimerActive(ozo::IRunnable* sink) override;
  ozo::ResultCode StartTimer(ozo::IRunnable* sink, uint32_t interval_ms) override;
  ozo::ResultCode StopTimer(ozo::IRunnable* sink) override;
  ozo::ResultCode RemoveTimer(ozo::IRunnable* sink) override;

 private:
  class Relay;

  // The relay that `inner` runs for `sink`; created when `create`, else null when there is none.
  ozo::ref_ptr<ozo::HostObject<Relay>> RelayOf(ozo::IRunnable* sink, bool create);

  const ozo::ref_ptr<ozo::ITimer> inner_;
  const RunEnded ended_;
  std::mutex mutex_;
  std::map<ozo::IRunnable*, ozo::ref_ptr<ozo::HostObject<Relay>>> relays_;
};

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_CYCLE_WATCH_H_
