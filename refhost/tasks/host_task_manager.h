// The reference host's task manager for one task of the module (host/task.h), such as the
// storage send task: it creates the task through the module's class factory, starts it every
// period through the host timer and on demand, never while a run of it is in progress, hands
// each run a completion sink of its own, writes each run's result through the host tracer and
// stops the task at shutdown.
//
//   refhost::HostTaskManager tasks(locator, task_factory, "storage send task", 3600);
//   ozo::ResultCode rc = tasks.RunNow();  // one run now, after the one in progress; its result
//   ...
//   tasks.Shutdown();  // before the locator releases the module objects
//
// Trace lines (prefix "vynhost\t<name>: "): "run N started (periodic|on demand)" and "run N
// ended: result 0x..." at level 700, "run N ended: result 0x..." at level 300 for a failed
// run, "periodic run skipped: run N is in progress" at 700, "run N cannot start: result 0x..."
// at 300, and "stopped after N runs" at 700.
//
// Locks: the manager's lock is held while the task's Start is called and never while its Stop
// is, nor while the host timer is told to remove its sink; the completion sink takes it on the
// task's thread.
#ifndef REFHOST_TASKS_HOST_TASK_MANAGER_H_
#define REFHOST_TASKS_HOST_TASK_MANAGER_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/runnable.h"
#include "host/service_locator.h"
#include "host/task.h"
#include "host/timer.h"
#include "ozo/object_factory.h"
#include "ozo/ref_ptr.h"

namespace refhost {

class HostTaskManager {
 public:
  // What the manager knows of its runs.
  struct Runs {
    // Runs started and runs whose result has come.
    uint64_t started = 0;
    uint64_t completed = 0;
    // Timer ticks that found a run in progress and started none.
    uint64_t skipped_ticks = 0;
    // The result of the last completed run, if any.
    std::optional<ozo::ResultCode> last_result;
    // True while a run is in progress.
    bool running = false;
  };

  // Creates the task `name` (for the trace) with `factory` on `locator` and, when
  // `period_seconds` is not 0, registers with the locator's host timer to start a run every
  // `period_seconds` (the first one period from now). Raises std::runtime_error when the task
  // cannot be created or a period is asked for and the locator has no timer.
  HostTaskManager(ozo::IServiceLocator* locator, const ozo::ref_ptr<ozo::IObjectFactory>& factory,
                  std::string name, uint32_t period_seconds);
  // Shuts down.
  ~HostTaskManager();
  HostTaskManager(const HostTaskManager&) = delete;
  HostTaskManager& operator=(const HostTaskManager&) = delete;

  // Runs the task once now and waits for the result: first waits for a run in progress (a
  // periodic one, or another caller's) to end, then starts a run and waits until its completion
  // sink is called. Returns that run's result (rcOk, or the code the task handed to the sink),
  // the task's code when Start fails, or rcInvalidState after Shutdown. Blocks its caller for
  // as long as the run takes; do not call it from the task's own completion or from the timer.
  ozo::ResultCode RunNow();
  // Starts a run now unless one is in progress, without waiting for it: rcOk; rcFalse when a
  // run is in progress (it is not started twice); the task's code when Start fails;
  // rcInvalidState after Shutdown.
  ozo::ResultCode StartRun();
  // Waits until at least `count` runs have completed (periodic ones included), or `wait` has
  // passed, or the manager has shut down; true when the count was reached.
  bool WaitForRuns(uint64_t count, std::chrono::milliseconds wait) const;
  // A snapshot of the runs so far.
  Runs runs() const;
  // The period in seconds; 0 when runs start on demand only.
  uint32_t period_seconds() const { return period_seconds_; }

  // Starts no more runs, removes the timer sink (waiting for a tick in progress), stops the task
  // (waiting for a run in progress, whose result is still written and handed to a waiting
  // RunNow) and releases it. Call before the locator releases the module objects. A second call
  // does nothing.
  void Shutdown();

 private:
  struct Core;
  class CompletionSink;
  class TimerSink;

  std::shared_ptr<Core> core_;
  ozo::ref_ptr<ozo::ITimer> timer_;
  ozo::ref_ptr<ozo::IRunnable> timer_sink_;
  uint32_t period_seconds_;
};

}  // namespace refhost

#endif  // REFHOST_TASKS_HOST_TASK_MANAGER_H_
