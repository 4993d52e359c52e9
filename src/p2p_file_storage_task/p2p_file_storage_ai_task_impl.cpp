#include "p2p_file_storage_task/p2p_file_storage_ai_task_impl.h"

#include <cstdint>
#include <utility>

#include "ozo/class_factory_slot.h"
#include "ozo/exception.h"
#include "ozo/hex_text.h"
#include "ozo/thread_runnable.h"
#include "ozo/trace.h"
#include "vyn/p2p_storage_control.h"

namespace vyn {
namespace {

using app_core::task_manager::task::TaskResult;

// "0x" and `address` in lower-case hexadecimal digits without leading zeros.
std::string AddressText(const void* address) {
  uint64_t value = reinterpret_cast<uintptr_t>(address);
  std::string digits;
  do {
    digits.insert(digits.begin(), ozo::kHexDigits[value & 0x0F]);
    value >>= 4;
  } while (value != 0);
  return "0x" + digits;
}

}  // namespace

P2PFileStorageAiTaskImpl::P2PFileStorageAiTaskImpl(ozo::IServiceLocator* locator)
    : ObjectRootEx(locator),
      label_("P2P stor task " + AddressText(static_cast<const ITask*>(this))) {}

P2PFileStorageAiTaskImpl::~P2PFileStorageAiTaskImpl() {
  if (thread_ != nullptr) {
    // Fails at once instead of waiting when the sink released the task on the worker thread:
    // that thread ends by itself right after the sink's call.
    static_cast<void>(thread_->Wait());
    thread_.reset();
  }
  sink_.reset();
}

ozo::ResultCode P2PFileStorageAiTaskImpl::Start(ozo::IObject*, ITaskCompletionSink* sink) {
  bool claimed = false;
  return ozo::Boundary(
      [&]() noexcept {
        if (claimed) {
          sink_.reset();
          state_.exchange(kP2PTaskIdle);
        }
        return ozo::ResultFromException(Locator(), "P2P stor task - Start");
      },
      [&] {
        std::lock_guard control(controlLock_);
        if (state_.load() != kP2PTaskIdle) {
          VYN_TRACE(Tracer(), ozo::kTraceError) << label_ << ", Start called on running task";
          return ozo::rcInvalidState;
        }
        if (sink == nullptr) {
          return ozo::rcInvalidArgument;
        }
        VYN_TRACE(Tracer(), ozo::kTraceDetail) << label_ << " starting";
        claimed = true;
        // Gives up the previous run's handle; a Stop that still waits on it keeps its own share,
        // and the handle closes when the last share goes.
        thread_.reset();
        sink_ = sink;
        state_.exchange(kP2PTaskRunning);
        auto worker = std::make_shared<platform::Thread>();
        auto* runnable = new ozo::detail::ThreadRunnableFn1<P2PFileStorageAiTaskImpl>(
            this, &P2PFileStorageAiTaskImpl::WorkerThread);
        ozo::CheckResult(
            ozo::ResultFromWin32Error(ozo::detail::StartThreadRunnable(*worker, runnable)),
            u"Thread starting failed");
        thread_ = std::move(worker);
        return ozo::rcOk;
      });
}

ozo::ResultCode P2PFileStorageAiTaskImpl::Stop() {
  return ozo::Boundary(Locator(), "P2P stor task - Stop", [&] {
    std::shared_ptr<platform::Thread> worker;
    {
      std::lock_guard control(controlLock_);
      if (state_.load() == kP2PTaskIdle) {
        VYN_TRACE(Tracer(), ozo::kTraceError) << label_ << ", Stop called on not running task";
        return ozo::rcInvalidState;
      }
      VYN_TRACE(Tracer(), ozo::kTraceDetail) << label_ << " stoping";
      // Only a running task becomes stop requested: a worker that has just set idle keeps it.
      uint32_t running = kP2PTaskRunning;
      state_.compare_exchange_strong(running, kP2PTaskStopRequested);
      worker = thread_;
    }
    ozo::CheckResult(ozo::ResultFromWin32Error(worker->Wait()), u"Joint to work thread failed");
    return ozo::rcOk;
  });
}

ozo::ResultCode P2PFileStorageAiTaskImpl::Pause() {
  return ozo::rcNotImplemented;
}

ozo::ResultCode P2PFileStorageAiTaskImpl::Resume() {
  return ozo::rcNotImplemented;
}

uint32_t P2PFileStorageAiTaskImpl::WorkerThread() {
  VYN_TRACE(Tracer(), ozo::kTraceDetail) << label_ << " thread started";
  TaskResult result;
  result.result = DoWork();
  VYN_TRACE(Tracer(), ozo::kTraceDetail) << label_ << " thread ended";
  ozo::ref_ptr<ITaskCompletionSink> sink = std::move(sink_);
  ozo::ref_ptr<ozo::IServiceLocator> locator(Locator());
  state_.exchange(kP2PTaskIdle);
  // From here on the task may be started again, or destroyed by the sink: only locals are used.
  try {
    static_cast<void>(sink->OnTaskCompleted(&result));
  } catch (...) {
    ozo::ResultFromException(locator.get(), "P2P stor task - completion sink");
  }
  sink.reset();
  return 0;
}

ozo::ResultCode P2PFileStorageAiTaskImpl::DoWork() {
  return ozo::Boundary(Locator(), "P2P stor task - Work", [&] {
    ozo::ref_ptr<IP2PStorageControl> storage;
    ozo::CheckResult(ozo::GetService(Locator(), storage),
                     u"IP2PStorageControl interface is not supported");
    ozo::CheckResult(storage->SendAllFiles(), u"SendAllFiles");
  });
}

ozo::IObjectFactory* P2PFileStorageAiTaskFactory() {
  return ozo::ClassFactorySlot<P2PFileStorageAiTaskImpl>::Get();
}

}  // namespace vyn
