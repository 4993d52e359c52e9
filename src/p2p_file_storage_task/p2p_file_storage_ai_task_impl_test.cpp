/*
 * Tests the storage send task from the outside, through its ITask, with a storage whose pass can
 * be held and a sink that records results and can run a hook. A run goes from Start to a worker
 * thread, through SendAllFiles, back to idle and then into the sink. Holding the pass freezes a
 * run in the middle, which lets the tests place a second Start, a Stop or the last release at a
 * known point. The final test replaces the held storage with the real one and follows a cached
 * object to the sender.
 */
#include "p2p_file_storage_task/p2p_file_storage_ai_task_impl.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "module/class_table.h"
#include "tests/support/common/host_fixture.h"
#include "tests/support/p2p_storage/held_storage_control.h"
#include "tests/support/p2p_storage/recording_task_sink.h"
#include "tests/support/p2p_storage/storage_test_host.h"
#include "tests/support/refhost/test_gate.h"
#include "vyn/class_ids.h"

namespace vyn {
namespace {

using app_core::task_manager::task::ITask;

// The task as the module's class factory creates it for `locator`.
ozo::ref_ptr<ITask> CreateTask(ozo::IServiceLocator* locator) {
  ozo::ref_ptr<ITask> task;
  ozo::IObjectFactory* factory = FindClassFactory(kP2PFileStorageAiTaskImplClassId);
  EXPECT_NE(factory, nullptr);
  if (factory != nullptr) {
    EXPECT_EQ(factory->CreateInstance(locator, ITask::kId, task.put_void()), ozo::rcOk);
  }
  return task;
}

// The implementation behind the task's ITask (its identity and first base).
P2PFileStorageAiTaskImpl* Impl(const ozo::ref_ptr<ITask>& task) {
  return static_cast<P2PFileStorageAiTaskImpl*>(task.get());
}

class P2PFileStorageAiTaskTest : public vyn_test::HostFixture {
 protected:
  P2PFileStorageAiTaskTest()
      : storage_(ozo::MakeHostObject<vyn_test::HeldStorageControl>()),
        sink_(ozo::MakeHostObject<vyn_test::RecordingTaskSink>()) {
    // The task keeps the locator and not the storage: DoWork asks for IP2PStorageControl anew in
    // each run, so a test may remove or replace it after the task exists.
    locator()->Add<IP2PStorageControl>(storage_.get());
    task_ = CreateTask(locator());
  }
  void TearDown() override {
    // A test that ends early at a failed ASSERT can leave a pass held. The pass must be let go
    // first, since destroying the task waits for its worker and would otherwise hang.
    storage_->Let();
    task_.reset();
    sink_->SetHook(nullptr);
    HostFixture::TearDown();
  }

  // The label the task writes in its trace lines.
  std::string Label() const {
    char text[32];
    // Has to match AddressText: lower case, no leading zeros, and the address of the ITask base,
    // which is what the task's constructor puts into its label.
    std::snprintf(text, sizeof(text), "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(task_.get()));
    return std::string("P2P stor task ") + text;
  }
  // The texts of the lines at `level` that contain `fragment`.
  std::vector<std::string> LinesWith(int32_t level, const std::string& fragment) const {
    std::vector<std::string> found;
    for (const std::string& text : tracer()->Texts(level)) {
      if (text.find(fragment) != std::string::npos) {
        found.push_back(text);
      }
    }
    return found;
  }
  // One whole run: Start, then the sink's call; the result the sink received.
  ozo::ResultCode RunOnce() {
    const size_t before = sink_->Results().size();
    EXPECT_EQ(task_->Start(nullptr, sink_.get()), ozo::rcOk);
    // The worker sets the state to idle before it calls the sink, so once the result has arrived a
    // new Start is accepted, even if the old thread is still ending.
    EXPECT_TRUE(sink_->AwaitResults(before + 1));
    return sink_->Results().at(before);
  }

  ozo::ref_ptr<ozo::HostObject<vyn_test::HeldStorageControl>> storage_;
  ozo::ref_ptr<ozo::HostObject<vyn_test::RecordingTaskSink>> sink_;
  ozo::ref_ptr<ITask> task_;
};

TEST_F(P2PFileStorageAiTaskTest, OneRunTracesItsStepsAndHandsAnEmptyMessageToTheSink) {
  ASSERT_TRUE(task_);
  EXPECT_EQ(Impl(task_)->label(), Label());
  EXPECT_EQ(RunOnce(), ozo::rcOk);
  EXPECT_EQ(storage_->Passes(), 1);
  EXPECT_EQ(sink_->Messages(), std::vector<std::u16string>{u""});
  EXPECT_EQ(Impl(task_)->state(), kP2PTaskIdle);
  std::vector<std::string> lines;
  for (const std::string& text : LinesWith(ozo::kTraceDetail, "P2P stor task")) {
    lines.push_back(text.substr(text.find("] ") + 2));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{Label() + " starting", Label() + " thread started",
                                             Label() + " thread ended"}));
  EXPECT_TRUE(tracer()->Texts(ozo::kTraceError).empty());
}

TEST_F(P2PFileStorageAiTaskTest, SecondStartWhileRunningIsRefusedAndTheFirstRunCompletes) {
  storage_->Hold();
  ASSERT_EQ(task_->Start(nullptr, sink_.get()), ozo::rcOk);
  ASSERT_TRUE(storage_->AwaitPasses(1));
  EXPECT_EQ(task_->Start(nullptr, sink_.get()), ozo::rcInvalidState);
  EXPECT_EQ(LinesWith(ozo::kTraceError, Label() + ", Start called on running task").size(), 1u);
  storage_->Let();
  ASSERT_TRUE(sink_->AwaitResults(1));
  EXPECT_EQ(sink_->Results(), std::vector<ozo::ResultCode>{ozo::rcOk});
  EXPECT_EQ(storage_->Passes(), 1);
}

TEST_F(P2PFileStorageAiTaskTest, NullSinkIsAnInvalidArgumentWithoutATraceLine) {
  // Start checks the state first and the sink second, both before it traces or claims the run, so
  // this refusal has nothing to undo.
  EXPECT_EQ(task_->Start(nullptr, nullptr), ozo::rcInvalidArgument);
  EXPECT_TRUE(tracer()->Lines().empty());
  EXPECT_EQ(Impl(task_)->state(), kP2PTaskIdle);
  EXPECT_EQ(RunOnce(), ozo::rcOk) << "the refused Start left the task idle";
}

TEST_F(P2PFileStorageAiTaskTest, StopIsRefusedWhileIdleAndAfterARunThatEndedByItself) {
  EXPECT_EQ(task_->Stop(), ozo::rcInvalidState);
  EXPECT_EQ(RunOnce(), ozo::rcOk);
  // The finished run's thread handle is still kept by the task, but Stop goes by the state, finds
  // it idle and refuses instead of waiting on that handle.
  EXPECT_EQ(task_->Stop(), ozo::rcInvalidState);
  EXPECT_EQ(LinesWith(ozo::kTraceError, Label() + ", Stop called on not running task").size(), 2u);
  EXPECT_EQ(RunOnce(), ozo::rcOk) << "a new Start after a finished run";
  EXPECT_EQ(storage_->Passes(), 2);
}

TEST_F(P2PFileStorageAiTaskTest, SinkReceivesThePassResultOrTheLocatorsCode) {
  struct Case {
    const char* name;
    bool offered;
    ozo::ResultCode pass;
    ozo::ResultCode expected;
    const char* line;
  };
  // rcFalse passes CheckResult as a success, and DoWork's body returns no code of its own, so the
  // sink gets rcOk instead. Without a storage the code comes from GetService, and the expected
  // line is the text given to that CheckResult.
  const Case cases[] = {
      {"successful pass", true, ozo::rcOk, ozo::rcOk, nullptr},
      {"pass answers rcFalse", true, ozo::rcFalse, ozo::rcOk, nullptr},
      {"failed pass", true, ozo::rcInvalidState, ozo::rcInvalidState, "SendAllFiles"},
      {"no storage", false, ozo::rcOk, ozo::rcNotFound,
       "IP2PStorageControl interface is not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracer()->Clear();
    if (c.offered) {
      locator()->Add<IP2PStorageControl>(storage_.get());
    } else {
      locator()->Remove(IP2PStorageControl::kId);
    }
    storage_->SetResult(c.pass);
    EXPECT_EQ(RunOnce(), c.expected);
    const std::vector<std::string> errors = LinesWith(ozo::kTraceError, "P2P stor task - Work");
    if (c.line == nullptr) {
      EXPECT_TRUE(errors.empty());
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_NE(errors[0].find(c.line), std::string::npos) << errors[0];
    }
  }
}

TEST_F(P2PFileStorageAiTaskTest, StartFromInsideTheSinkBeginsTheNextRun) {
  std::vector<ozo::ResultCode> restarts;
  // The hook runs on the worker thread, inside OnTaskCompleted. Its Start can succeed because the
  // state is already idle by then; set after the sink's call, it would give rcInvalidState. The
  // check for an empty `restarts` ends the chain: the second run's hook finds one entry and starts
  // nothing.
  sink_->SetHook([&] {
    if (restarts.empty()) {
      restarts.push_back(task_->Start(nullptr, sink_.get()));
    }
  });
  ASSERT_EQ(task_->Start(nullptr, sink_.get()), ozo::rcOk);
  ASSERT_TRUE(sink_->AwaitResults(2));
  EXPECT_EQ(restarts, std::vector<ozo::ResultCode>{ozo::rcOk});
  EXPECT_EQ(sink_->Results(), (std::vector<ozo::ResultCode>{ozo::rcOk, ozo::rcOk}));
  EXPECT_EQ(storage_->Passes(), 2);
  EXPECT_EQ(LinesWith(ozo::kTraceDetail, " starting").size(), 2u);
}

TEST_F(P2PFileStorageAiTaskTest, StopDuringAPassReturnsAfterTheThreadEndedAndTheSinkRan) {
  std::atomic<bool> stopped{false};
  std::vector<bool> stoppedAtSink;
  // Records whether Stop had already returned when the sink was called; a single false below
  // proves the order.
  sink_->SetHook([&] { stoppedAtSink.push_back(stopped.load()); });
  storage_->Hold();
  ASSERT_EQ(task_->Start(nullptr, sink_.get()), ozo::rcOk);
  ASSERT_TRUE(storage_->AwaitPasses(1));
  ozo::ResultCode stop = ozo::rcFalse;
  std::thread stopper([&] {
    stop = task_->Stop();
    stopped = true;
  });
  // This state shows that Stop has got past its check and marked the run, so the next Start is
  // tested against a requested stop and not merely a running task. Stop then waits without holding
  // the lock, which is why that Start can answer at once.
  ASSERT_TRUE(refhost::Eventually([&] { return Impl(task_)->state() == kP2PTaskStopRequested; }));
  EXPECT_EQ(task_->Start(nullptr, sink_.get()), ozo::rcInvalidState)
      << "no Start while a stop is requested";
  EXPECT_FALSE(stopped.load()) << "the pass is not interrupted";
  storage_->Let();
  stopper.join();
  EXPECT_EQ(stop, ozo::rcOk);
  EXPECT_EQ(stoppedAtSink, std::vector<bool>{false}) << "the sink ran before Stop returned";
  EXPECT_EQ(Impl(task_)->state(), kP2PTaskIdle);
  EXPECT_EQ(sink_->Results(), std::vector<ozo::ResultCode>{ozo::rcOk});
  EXPECT_EQ(LinesWith(ozo::kTraceDetail, Label() + " stoping").size(), 1u);
  EXPECT_EQ(LinesWith(ozo::kTraceDetail, Label() + " thread ended").size(), 1u);
}

TEST_F(P2PFileStorageAiTaskTest, SlotsFiveAndSixAreNotImplemented) {
  EXPECT_EQ(task_->Pause(), ozo::rcNotImplemented);
  EXPECT_EQ(task_->Resume(), ozo::rcNotImplemented);
  EXPECT_EQ(Impl(task_)->state(), kP2PTaskIdle);
}

TEST_F(P2PFileStorageAiTaskTest, LastReferenceReleasedInsideTheSinkDestroysTheTaskThere) {
  ozo::ref_ptr<ITask> held = std::move(task_);
  std::thread::id releasing;
  uint32_t countAfterRelease = 1;
  sink_->SetHook([&] {
    releasing = std::this_thread::get_id();
    // detach gives up the pointer without releasing it, so the explicit Release is the last one
    // and its count can be read. It also leaves `held` empty, so nothing is released twice when
    // the test ends.
    countAfterRelease = held.detach()->Release();
  });
  // The pass waits until Start has returned: the sink's reference is then the only one.
  storage_->Hold();
  ASSERT_EQ(held->Start(nullptr, sink_.get()), ozo::rcOk);
  ASSERT_TRUE(storage_->AwaitPasses(1));
  // Start uses the task's members and holds its lock until it returns. Letting the pass go earlier
  // could destroy the task, lock included, underneath it.
  storage_->Let();
  ASSERT_TRUE(sink_->AwaitResults(1));
  EXPECT_EQ(countAfterRelease, 0u);
  EXPECT_NE(releasing, std::this_thread::get_id());
  EXPECT_EQ(allocator()->LiveBlocks(), 0) << "the task's memory went back to the host";
}

TEST_F(P2PFileStorageAiTaskTest, LastReferenceReleasedDuringAPassWaitsForTheWorker) {
  storage_->Hold();
  ASSERT_EQ(task_->Start(nullptr, sink_.get()), ozo::rcOk);
  ASSERT_TRUE(storage_->AwaitPasses(1));
  std::thread releaser([&] { task_.reset(); });
  ASSERT_TRUE(refhost::Eventually([&] { return storage_->Waiting() == 1; }));
  storage_->Let();
  // The join returns after the destructor has waited for the worker, and the worker calls the sink
  // before it ends, so the result can be read without AwaitResults.
  releaser.join();
  EXPECT_EQ(sink_->Results(), std::vector<ozo::ResultCode>{ozo::rcOk})
      << "the run ended before the task was gone";
}

// The task over the real P2P file storage of the storage's test host.
class P2PFileStorageAiTaskOverStorageTest : public vyn_test::StorageHostFixture {};

TEST_F(P2PFileStorageAiTaskOverStorageTest, RunOffersTheCachedObjectToTheP2PSender) {
  OfferPolicy();
  ozo::ref_ptr<IP2PStorageControl> storage = CreateStorage();
  ASSERT_EQ(Store(storage, "cached content"), ozo::rcOk);
  locator()->Add<IP2PStorageControl>(storage.get());
  auto sink = ozo::MakeHostObject<vyn_test::RecordingTaskSink>();
  ozo::ref_ptr<ITask> task = CreateTask(locator());
  ASSERT_EQ(task->Start(nullptr, sink.get()), ozo::rcOk);
  ASSERT_TRUE(sink->AwaitResults(1));
  EXPECT_EQ(sink->Results(), std::vector<ozo::ResultCode>{ozo::rcOk});
  const std::vector<vyn_test::FileSenderCall> calls = sender_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, "HaveFile");
  EXPECT_EQ(calls[0].md5, Md5Of("cached content"));
  // Releasing the task waits for a worker that may still be returning from the sink; the storage
  // is withdrawn from the locator after that.
  task.reset();
  locator()->Remove(IP2PStorageControl::kId);
}

}  // namespace
}  // namespace vyn
