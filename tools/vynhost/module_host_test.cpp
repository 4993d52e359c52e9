/*
 * Runs the module host over a loaded module and checks when module objects come into being, how
 * storage passes run on demand, and what is refused after Shutdown. The fixture loads the module
 * and a configuration made from fixed answers, and Host() builds a host that traces into a
 * recorder. The tests then compare the recorded task lines with the expected sequence.
 */
#include "tools/vynhost/module_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/common/recording_tracer.h"
#include "tests/support/common/temp_dir.h"
#include "vyn/ask_user_events.h"
#include "vyn/p2p_storage_control.h"

namespace vynhost {
namespace {

// The module host over the built module in a fresh data root, its trace recorded at level 700.
// The cloud client points at a loopback port that nothing answers: nothing here sends.
class ModuleHostTest : public ::testing::Test {
 protected:
  ModuleHostTest() : recorder_(ozo::MakeHostObject<vyn_test::RecordingTracer>()) {
    std::string error;
    module_ = ModuleLibrary::Load(VYNHOST_BUILD_MODULE_PATH, error);
    // A failed expectation does not stop the constructor, so each test asserts `module_` again
    // before Host() dereferences it.
    EXPECT_TRUE(module_) << error;
    // The lookup answers three names and reports every other one as unset, so the remaining
    // settings keep their defaults. The second test relies on that for the period of 3600 seconds.
    config_ = refhost::LoadHostConfig({}, [this](const std::string& name) {
      if (name == "VYNHOST_DATA_ROOT") {
        return std::optional<std::string>(dir_.path());
      }
      if (name == "VYNHOST_TRACE_LEVEL") {
        return std::optional<std::string>("700");
      }
      if (name == "VYNHOST_SERVICE_URL") {
        return std::optional<std::string>("http://127.0.0.1:9");
      }
      return std::optional<std::string>();
    });
  }

  // A module host whose tracer is the recorder.
  std::unique_ptr<ModuleHost> Host() {
    // The decorator ignores the tracer it is given and returns the recorder, which therefore
    // receives the lines in its place.
    return std::make_unique<ModuleHost>(
        *module_, config_, EmbeddedEndpoint{},
        [this](ozo::ref_ptr<ozo::ITracer>) { return ozo::ref_ptr<ozo::ITracer>(recorder_.get()); });
  }
  // The texts of the task manager's lines so far, without their prefix.
  std::vector<std::string> TaskLines() const {
    const std::string prefix = "vynhost\tstorage send task: ";
    std::vector<std::string> lines;
    for (const vyn_test::RecordingTracer::Line& line : recorder_->Lines()) {
      // rfind with position 0 can match only at the start, so this is a prefix test that does not
      // search the whole line.
      if (line.text.rfind(prefix, 0) == 0) {
        lines.push_back(line.text.substr(prefix.size()));
      }
    }
    return lines;
  }

  // Members are destroyed in reverse order, so the data folder, declared first, goes last, after
  // the module and the recorder.
  vyn_test::TempDir dir_;
  std::unique_ptr<ModuleLibrary> module_;
  refhost::HostConfig config_;
  ozo::ref_ptr<ozo::HostObject<vyn_test::RecordingTracer>> recorder_;
};

TEST_F(ModuleHostTest, OffersTheStorageAndTheDispatcherCreatedOnTheirFirstRequest) {
  ASSERT_TRUE(module_);
  std::unique_ptr<ModuleHost> host = Host();
  // Building the host must not create module objects; the two Require calls below do.
  EXPECT_EQ(host->locator()->LiveModuleObjects(), 0u);
  ozo::ref_ptr<vyn::IP2PStorageControl> storage =
      host->Require<vyn::IP2PStorageControl>("the P2P file storage");
  ozo::ref_ptr<vyn::IPersistentConfirmedAskUserEvents> events =
      host->Require<vyn::IPersistentConfirmedAskUserEvents>("the ask-user event dispatcher");
  EXPECT_GT(host->locator()->LiveModuleObjects(), 0u);
  EXPECT_EQ(storage->SendAllFiles(), ozo::rcOk);
  // The test's own references go before Shutdown, which releases the module's objects.
  storage.reset();
  events.reset();
  host->Shutdown();
}

TEST_F(ModuleHostTest, StoragePassRunsOnDemandThroughTheTaskManagerWhichStopsAtShutdown) {
  ASSERT_TRUE(module_);
  std::unique_ptr<ModuleHost> host = Host();
  refhost::HostTaskManager& tasks = host->storage_tasks();
  EXPECT_EQ(&host->storage_tasks(), &tasks) << "one manager per host";
  EXPECT_EQ(tasks.period_seconds(), 3600u) << "the configuration's default period";
  EXPECT_EQ(host->locator()->LiveModuleObjects(), 0u) << "the storage comes with the first pass";
  EXPECT_EQ(host->RunStoragePassNow(), ozo::rcOk);
  EXPECT_EQ(host->RunStoragePassNow(), ozo::rcOk);
  EXPECT_GT(host->locator()->LiveModuleObjects(), 0u);
  // Both passes have ended by the time the calls return, so the count can be checked without
  // waiting.
  EXPECT_EQ(tasks.runs().completed, 2u);
  host->Shutdown();
  // Two passes give a start line and an end line each, and the shutdown adds one more: five lines
  // in this order.
  EXPECT_EQ(TaskLines(),
            (std::vector<std::string>{"run 1 started (on demand)", "run 1 ended: result 0x00000000",
                                      "run 2 started (on demand)", "run 2 ended: result 0x00000000",
                                      "stopped after 2 runs"}));
  // `tasks` was obtained before Shutdown and is used after it, so the manager object has to
  // outlive the shutdown even though the accessor now throws.
  EXPECT_EQ(tasks.RunNow(), ozo::rcInvalidState);
  EXPECT_THROW(host->storage_tasks(), ModuleHostError);
  EXPECT_THROW(host->RunStoragePassNow(), ModuleHostError);
}

}  // namespace
}  // namespace vynhost
