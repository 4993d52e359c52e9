#include "refhost/tasks/host_task_manager.h"

#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "host/host_object.h"
#include "host/tracer.h"
#include "ozo/hex_text.h"
#include "ozo/interface_table.h"
#include "ozo/trace.h"

namespace refhost {
namespace {

using app_core::task_manager::task::ITask;
using app_core::task_manager::task::ITaskCompletionSink;
using app_core::task_manager::task::TaskResult;

constexpr uint32_t kMillisecondsPerSecond = 1000;

// "result 0x" and the code's eight hexadecimal digits.
std::string ResultText(ozo::ResultCode rc) {
  return "result " + ozo::HexNumber(static_cast<uint32_t>(rc));
}

}  // namespace

// The state that the manager, its timer sink and the runs' completion sinks share; it lives as
// long as the last of them.
struct HostTaskManager::Core : std::enable_shared_from_this<Core> {
  Core(ozo::ref_ptr<ITask> created, ozo::ref_ptr<ozo::ITracer> host_tracer, std::string task_name)
      : task(std::move(created)), tracer(std::move(host_tracer)), name(std::move(task_name)) {}

  // Starts run `runs.started + 1` unless stopping or one is in progress; called under `mutex`.
  ozo::ResultCode StartLocked(const char* why);
  // Records the result of run `run` and wakes the waiters.
  void Complete(uint64_t run, ozo::ResultCode result);
  // Writes "vynhost\t<name>: <text>" at `level` through the host tracer.
  void Trace(int32_t level, const std::string& text) const {
    ozo::TraceStream line(tracer, level);
    if (line) {
      line << "vynhost\t" << name << ": " << text;
    }
  }

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  ozo::ref_ptr<ITask> task;  // null once shut down
  ozo::ref_ptr<ozo::ITracer> tracer;
  std::string name;
  Runs runs;
  bool stopping = false;
  // Results that RunNow callers wait for, by run number.
  std::map<uint64_t, std::optional<ozo::ResultCode>> awaited;
};

// The completion sink of one run: passes the run's result to the core.
class HostTaskManager::CompletionSink : public ITaskCompletionSink {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ITaskCompletionSink, ozo::IObject, ITaskCompletionSink>>;

  CompletionSink(std::shared_ptr<Core> core, uint64_t run) : core_(std::move(core)), run_(run) {}

  ozo::ResultCode OnTaskCompleted(const TaskResult* result) override {
    core_->Complete(run_, result != nullptr ? result->result : ozo::rcInvalidArgument);
    return ozo::rcOk;
  }

 private:
  std::shared_ptr<Core> core_;
  uint64_t run_;
};

// The host timer's sink: a tick starts a run unless one is in progress.
class HostTaskManager::TimerSink : public ozo::IRunnable {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::IRunnable, ozo::IObject, ozo::IRunnable>>;

  explicit TimerSink(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  ozo::ResultCode Run() override {
    std::lock_guard lock(core_->mutex);
    if (core_->stopping) {
      return ozo::rcOk;
    }
    if (core_->runs.running) {
      ++core_->runs.skipped_ticks;
      core_->Trace(ozo::kTraceDetail, "periodic run skipped: run " +
                                          std::to_string(core_->runs.started) + " is in progress");
      return ozo::rcOk;
    }
    return core_->StartLocked("periodic");
  }

 private:
  std::shared_ptr<Core> core_;
};

ozo::ResultCode HostTaskManager::Core::StartLocked(const char* why) {
  if (stopping) {
    return ozo::rcInvalidState;
  }
  if (runs.running) {
    return ozo::rcFalse;
  }
  const uint64_t run = runs.started + 1;
  auto sink = ozo::MakeHostObject<CompletionSink>(shared_from_this(), run);
  // The sink may be called before Start returns; it waits for `mutex`, held here.
  const ozo::ResultCode rc = task->Start(nullptr, sink.get());
  if (ozo::Failed(rc)) {
    Trace(ozo::kTraceError, "run " + std::to_string(run) + " cannot start: " + ResultText(rc));
    return rc;
  }
  runs.started = run;
  runs.running = true;
  Trace(ozo::kTraceDetail, "run " + std::to_string(run) + " started (" + why + ")");
  return ozo::rcOk;
}

void HostTaskManager::Core::Complete(uint64_t run, ozo::ResultCode result) {
  std::lock_guard lock(mutex);
  runs.completed = run;
  runs.running = false;
  runs.last_result = result;
  auto waiter = awaited.find(run);
  if (waiter != awaited.end()) {
    waiter->second = result;
  }
  Trace(ozo::Failed(result) ? ozo::kTraceError : ozo::kTraceDetail,
        "run " + std::to_string(run) + " ended: " + ResultText(result));
  changed.notify_all();
}

HostTaskManager::HostTaskManager(ozo::IServiceLocator* locator,
                                 const ozo::ref_ptr<ozo::IObjectFactory>& factory, std::string name,
                                 uint32_t period_seconds)
    : period_seconds_(period_seconds) {
  if (period_seconds_ > std::numeric_limits<uint32_t>::max() / kMillisecondsPerSecond) {
    throw std::runtime_error("the period of the " + name + " is longer than the host timer's");
  }
  ozo::ref_ptr<ITask> task;
  const ozo::ResultCode rc =
      factory ? factory->CreateInstance(locator, ITask::kId, task.put_void()) : ozo::rcNotFound;
  if (ozo::Failed(rc) || !task) {
    throw std::runtime_error("cannot create the " + name + " (" + ResultText(rc) + ")");
  }
  core_ = std::make_shared<Core>(std::move(task), ozo::QueryService<ozo::ITracer>(locator),
                                 std::move(name));
  if (period_seconds_ == 0) {
    return;
  }
  if (ozo::Failed(ozo::GetService(locator, timer_)) || !timer_) {
    throw std::runtime_error("the " + core_->name + " needs the host timer for its period");
  }
  timer_sink_ = ozo::MakeHostObject<TimerSink>(core_);
  const ozo::ResultCode armed =
      timer_->AddTimer(timer_sink_.get(), period_seconds_ * kMillisecondsPerSecond);
  if (ozo::Failed(armed)) {
    throw std::runtime_error("the host timer refuses the " + core_->name + " (" +
                             ResultText(armed) + ")");
  }
}

HostTaskManager::~HostTaskManager() {
  Shutdown();
}

ozo::ResultCode HostTaskManager::RunNow() {
  std::unique_lock lock(core_->mutex);
  core_->changed.wait(lock, [this] { return core_->stopping || !core_->runs.running; });
  const ozo::ResultCode rc = core_->StartLocked("on demand");
  if (rc != ozo::rcOk) {
    return rc;
  }
  const uint64_t run = core_->runs.started;
  auto& result = core_->awaited[run];
  // The run is under way: after Shutdown its completion still comes, as Stop waits for it.
  core_->changed.wait(lock, [&] { return result.has_value(); });
  const ozo::ResultCode outcome = *result;
  core_->awaited.erase(run);
  return outcome;
}

ozo::ResultCode HostTaskManager::StartRun() {
  std::lock_guard lock(core_->mutex);
  return core_->StartLocked("on demand");
}

bool HostTaskManager::WaitForRuns(uint64_t count, std::chrono::milliseconds wait) const {
  std::unique_lock lock(core_->mutex);
  core_->changed.wait_for(lock, wait, [&] {
    return core_->runs.completed >= count || (core_->stopping && !core_->runs.running);
  });
  return core_->runs.completed >= count;
}

HostTaskManager::Runs HostTaskManager::runs() const {
  std::lock_guard lock(core_->mutex);
  return core_->runs;
}

void HostTaskManager::Shutdown() {
  ozo::ref_ptr<ITask> task;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->stopping) {
      return;
    }
    core_->stopping = true;
    core_->changed.notify_all();
  }
  if (timer_) {
    timer_->RemoveTimer(timer_sink_.get());
    timer_.reset();
  }
  timer_sink_.reset();
  bool running = false;
  {
    std::lock_guard lock(core_->mutex);
    task = std::move(core_->task);
    running = core_->runs.running;
  }
  // No run starts any more. Stop returns once a run in progress has ended and its completion
  // sink has been called; an idle task is not asked (it would trace a refused Stop).
  if (running) {
    static_cast<void>(task->Stop());
  }
  task.reset();
  std::lock_guard lock(core_->mutex);
  core_->Trace(ozo::kTraceDetail,
               "stopped after " + std::to_string(core_->runs.completed) + " runs");
  core_->changed.notify_all();
}

}  // namespace refhost
