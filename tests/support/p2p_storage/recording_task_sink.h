// A completion sink for the send task's tests: records the result of each run it receives and
// runs the test's hook inside the call (to start the task again, or to release it there).
#ifndef TESTS_SUPPORT_P2P_STORAGE_RECORDING_TASK_SINK_H_
#define TESTS_SUPPORT_P2P_STORAGE_RECORDING_TASK_SINK_H_

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/task.h"
#include "ozo/interface_table.h"

namespace vyn_test {

class RecordingTaskSink : public app_core::task_manager::task::ITaskCompletionSink {
 public:
  using ITaskCompletionSink = app_core::task_manager::task::ITaskCompletionSink;
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ITaskCompletionSink, ozo::IObject, ITaskCompletionSink>>;

  // Runs `hook` inside each later call, after the result is recorded and before it is
  // announced to AwaitResults.
  void SetHook(std::function<void()> hook);
  // The results so far, oldest first.
  std::vector<ozo::ResultCode> Results() const;
  // The messages of the results so far, oldest first.
  std::vector<std::u16string> Messages() const;
  // Waits until at least `count` calls have ended; false when that took over 10 seconds.
  bool AwaitResults(size_t count) const;

  // Records the result and runs the hook; rcOk.
  ozo::ResultCode OnTaskCompleted(const app_core::task_manager::task::TaskResult* result) override;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::function<void()> hook_;
  std::vector<ozo::ResultCode> results_;
  std::vector<std::u16string> messages_;
  size_t ended_ = 0;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_P2P_STORAGE_RECORDING_TASK_SINK_H_
