/*
 * Stores the code and message of each completion, runs the test's hook, and only then counts the
 * call as ended, which is what AwaitResults waits for.
 */
#include "tests/support/p2p_storage/recording_task_sink.h"

#include <chrono>
#include <utility>

namespace vyn_test {

void RecordingTaskSink::SetHook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

std::vector<ozo::ResultCode> RecordingTaskSink::Results() const {
  std::lock_guard lock(mutex_);
  return results_;
}

std::vector<std::u16string> RecordingTaskSink::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

bool RecordingTaskSink::AwaitResults(size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return ended_ >= count; });
}

ozo::ResultCode RecordingTaskSink::OnTaskCompleted(
    const app_core::task_manager::task::TaskResult* result) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    results_.push_back(result->result);
    messages_.emplace_back(result->message.begin(), result->message.end());
    // Copied so that the hook runs without the mutex: it may then call SetHook or Results, or
    // cause another completion, without a deadlock.
    hook = hook_;
  }
  if (hook) {
    hook();
  }
  std::lock_guard lock(mutex_);
  ++ended_;
  changed_.notify_all();
  return ozo::rcOk;
}

}  // namespace vyn_test
