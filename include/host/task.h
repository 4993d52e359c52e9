// A task of the host's task manager: one run of some work per Start, on a thread of the task's
// own, whose outcome the task hands to the completion sink that the task manager gave it. When
// and how often a task runs is the task manager's decision.
#ifndef HOST_TASK_H_
#define HOST_TASK_H_

#include "ozo/object.h"
#include "ozo/types/containers.h"

namespace app_core::task_manager::task {

// The outcome of one run, as the task hands it to its completion sink.
struct TaskResult {
  // What the run's work returned.
  ozo::ResultCode result = ozo::rcOk;
  // A text for the user; may be empty.
  ozo::types::wstring_t message;
};

// The task manager's receiver of the outcome of one run. The task calls it once per run, on the
// task's thread, after the task has become idle: the sink may start the task again.
struct ITaskCompletionSink : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0x3C1F6E27;

  // Slot 3: the run has ended with `*result` (valid during the call only); the task ignores the
  // answer.
  virtual ozo::ResultCode OnTaskCompleted(const TaskResult* result) = 0;

 protected:
  ~ITaskCompletionSink() = default;
};

struct ITask : ozo::IObject {
  static constexpr ozo::InterfaceId kId = 0xA47BF9AF;

  // Slot 3: begins one run and returns without waiting for it; `parameter` is the task
  // manager's (a task may ignore it), `sink` receives the outcome. rcOk; rcInvalidState while a
  // run is in progress; rcInvalidArgument for a null `sink`; another code when the run cannot
  // be started (no outcome is then delivered).
  virtual ozo::ResultCode Start(ozo::IObject* parameter, ITaskCompletionSink* sink) = 0;
  // Slot 4: asks the run in progress to end and waits until it has: rcOk; rcInvalidState when
  // no run is in progress.
  virtual ozo::ResultCode Stop() = 0;
  // Slot 5: holds a run in progress where the task supports it; rcNotImplemented otherwise.
  virtual ozo::ResultCode Pause() = 0;
  // Slot 6: lets a held run go on where the task supports it; rcNotImplemented otherwise.
  virtual ozo::ResultCode Resume() = 0;

 protected:
  ~ITask() = default;
};

}  // namespace app_core::task_manager::task

#endif  // HOST_TASK_H_
