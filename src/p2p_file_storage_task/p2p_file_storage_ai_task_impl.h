// The storage send task (class id 0x5E3A8A58): a task of the host's task manager whose every
// Start runs one upload pass of the P2P file storage (IP2PStorageControl::SendAllFiles) on a
// worker thread of its own and hands the outcome to the task manager's completion sink. The
// task has no timer and no loop; Stop waits for the pass in progress, which is not interrupted.
//
// The state (idle, running, stop requested) changes by atomic exchanges; the worker sets it
// back to idle before it calls the sink, so the sink may start the task again. `controlLock`
// orders Start and Stop with each other around the thread handle; it is never held while
// waiting for the worker, and the worker never takes it. The handle is shared between the task
// and a Stop that waits on it, so that a new run started from the sink meanwhile can give up
// the old handle without closing it under the waiter.
//
// When the sink releases the last reference to the task, the task is destroyed on its own
// worker thread: the destructor then does not wait for that thread, which ends right after the
// sink's call without touching the task again.
#ifndef P2P_FILE_STORAGE_TASK_P2P_FILE_STORAGE_AI_TASK_IMPL_H_
#define P2P_FILE_STORAGE_TASK_P2P_FILE_STORAGE_AI_TASK_IMPL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "host/task.h"
#include "ozo/object_factory.h"
#include "platform/thread.h"

namespace vyn {

// The task's states.
enum P2PTaskState : uint32_t {
  kP2PTaskIdle = 0,
  kP2PTaskRunning = 1,
  kP2PTaskStopRequested = 3,
};

class P2PFileStorageAiTaskImpl : public app_core::task_manager::task::ITask,
                                 public ozo::ObjectRootEx<ozo::StoreServiceStrategy> {
 public:
  using ITask = app_core::task_manager::task::ITask;
  using ITaskCompletionSink = app_core::task_manager::task::ITaskCompletionSink;
  using Interfaces = ozo::Interfaces<ozo::Entry<ITask, ozo::IObject, ITask>>;

  // Keeps `locator`, its allocator and tracer; idle, with no thread and no sink.
  explicit P2PFileStorageAiTaskImpl(ozo::IServiceLocator* locator);
  // Waits for the worker thread unless it is the calling thread, then releases the sink.
  ~P2PFileStorageAiTaskImpl();

  // ITask (host/task.h). `parameter` is not used.
  ozo::ResultCode Start(ozo::IObject* parameter, ITaskCompletionSink* sink) override;
  ozo::ResultCode Stop() override;
  // Not implemented: rcNotImplemented.
  ozo::ResultCode Pause() override;
  // Not implemented: rcNotImplemented.
  ozo::ResultCode Resume() override;

  // The task's name in its trace lines: "P2P stor task 0x" and its address in hexadecimal.
  const std::string& label() const { return label_; }
  // The current state.
  uint32_t state() const { return state_.load(); }

 private:
  // The worker thread's procedure: the work, then the sink's call; returns 0.
  uint32_t WorkerThread();
  // One upload pass of the storage the locator offers; rcOk or the failure's code.
  ozo::ResultCode DoWork();

  ozo::ref_ptr<ITaskCompletionSink> sink_;
  std::shared_ptr<platform::Thread> thread_;
  std::atomic<uint32_t> state_{kP2PTaskIdle};
  std::mutex controlLock_;
  std::string label_;
};

// The class factory, built on first request.
ozo::IObjectFactory* P2PFileStorageAiTaskFactory();

}  // namespace vyn

#endif  // P2P_FILE_STORAGE_TASK_P2P_FILE_STORAGE_AI_TASK_IMPL_H_
