// Update notifications: the inotify watch of a folder, firing by hand, and unsubscribing.
#include "refhost/update_events/host_update_events.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "refhost/files/atomic_file.h"
#include "tests/support/common/temp_dir.h"
#include "tests/support/refhost/update_events_test_sink.h"

namespace {

using refhost_test::RecordingUpdateSink;

// True when `call` is an update that names `file`.
auto Names(const std::string& file) {
  // Padding with spaces makes this match whole names: "update VYN vyn_helper.xms" with a space
  // added contains " vyn_helper.xms ", while a search for "helper.xms" finds nothing. The file is
  // captured by copy, since the predicate outlives the parameter.
  return [file](const std::string& call) {
    return call.rfind("update VYN", 0) == 0 &&
           (call + " ").find(" " + file + " ") != std::string::npos;
  };
}

class UpdateEventsTest : public ::testing::Test {
 protected:
  vyn_test::TempDir dir_;
  ozo::ref_ptr<ozo::HostObject<refhost::HostUpdateEvents>> source_ =
      ozo::MakeHostObject<refhost::HostUpdateEvents>();
  ozo::ref_ptr<ozo::HostObject<RecordingUpdateSink>> sink_ =
      ozo::MakeHostObject<RecordingUpdateSink>();
};

TEST_F(UpdateEventsTest, FilesWrittenOrMovedIntoTheFolderAreDelivered) {
  ASSERT_EQ(source_->Subscribe(sink_.get()), ozo::rcOk);
  ASSERT_EQ(source_->Watch(dir_.Path("")), ozo::rcOk);

  // The temporary stream closes at the end of the statement, so the content is written out before
  // the wait begins.
  std::ofstream(dir_.NarrowPath("vyn_helper.xms")) << "packed";
  ASSERT_TRUE(sink_->WaitFor(Names("vyn_helper.xms")));
  std::vector<std::string> calls = sink_->Calls();
  // A lower bound, because one written file may be reported in more than one update; the first
  // call still has to be started.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "started VYN");

  ASSERT_TRUE(std::filesystem::create_directory(dir_.NarrowPath("incoming")));
  // Written one level down and then renamed, so this name reaches the watched folder by a move and
  // not by a write.
  std::ofstream(dir_.NarrowPath("incoming/moved.xml")) << "x";
  std::filesystem::rename(dir_.NarrowPath("incoming/moved.xml"), dir_.NarrowPath("moved.xml"));
  EXPECT_TRUE(sink_->WaitFor(Names("moved.xml")));

  ASSERT_EQ(refhost::WriteFileAtomically(dir_.Path("vyn_helper.xml"), "<a/>"), ozo::rcOk);
  EXPECT_TRUE(sink_->WaitFor(Names("vyn_helper.xml")));

  // The folder goes away: the watch reports it and ends.
  std::filesystem::remove_all(dir_.path());
  EXPECT_TRUE(
      sink_->WaitFor([](const std::string& call) { return call == "failed VYN 8000004c"; }));
  source_->StopWatching();
  EXPECT_EQ(source_->Unsubscribe(sink_.get()), ozo::rcOk);
}

TEST_F(UpdateEventsTest, FireDeliversToEverySubscribedSinkAndUnsubscribedSinksHearNothing) {
  auto second = ozo::MakeHostObject<RecordingUpdateSink>();
  ASSERT_EQ(source_->Subscribe(sink_.get()), ozo::rcOk);
  // A refused duplicate adds no second entry: one Fire below still gives this sink exactly one
  // started and one update.
  EXPECT_EQ(source_->Subscribe(sink_.get()), ozo::rcAlreadyDone);
  ASSERT_EQ(source_->Subscribe(second.get()), ozo::rcOk);
  EXPECT_EQ(source_->Subscribe(nullptr), ozo::rcInvalidArgument);

  updater::UpdateInfo info;
  info.component = u"VYN";
  info.files.emplace_back().filename = u"vyn_helper.xms";
  ASSERT_EQ(source_->Fire(info), ozo::rcOk);
  EXPECT_EQ(sink_->Calls(), (std::vector<std::string>{"started VYN", "update VYN vyn_helper.xms"}));
  EXPECT_EQ(second->Calls(), sink_->Calls());

  ASSERT_EQ(source_->Unsubscribe(sink_.get()), ozo::rcOk);
  EXPECT_EQ(source_->Unsubscribe(sink_.get()), ozo::rcNotFound);
  // A different component lets the last call of the second sink be told apart from that of the
  // first Fire.
  info.component = u"other";
  ASSERT_EQ(source_->Fire(info), ozo::rcOk);
  EXPECT_EQ(sink_->Calls().size(), 2u);
  EXPECT_EQ(second->Calls().back(), "update other vyn_helper.xms");
  EXPECT_EQ(source_->Unsubscribe(second.get()), ozo::rcOk);

  // A missing folder is refused by Watch itself; no sink is subscribed at this point to hear of
  // it.
  EXPECT_EQ(source_->Watch(dir_.Path("missing")), ozo::rcPlatformPathNotFound);
}

TEST_F(UpdateEventsTest, UnsubscribeWaitsForACallInProgress) {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool release = false;
  bool unsubscribed = false;
  bool unsubscribed_during_call = false;
  // Runs on the firing thread inside the notification. It holds that call open until release is
  // set, giving up the mutex while it waits, and then notes whether Unsubscribe had already
  // returned.
  sink_->on_update = [&] {
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    unsubscribed_during_call = unsubscribed;
  };
  ASSERT_EQ(source_->Subscribe(sink_.get()), ozo::rcOk);
  updater::UpdateInfo info;
  std::thread firing([&] { source_->Fire(info); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
  }
  std::thread leaving([&] {
    EXPECT_EQ(source_->Unsubscribe(sink_.get()), ozo::rcOk);
    // Set after Unsubscribe returned, so the callback could see true if Unsubscribe had not waited
    // for it.
    std::lock_guard guard(mutex);
    unsubscribed = true;
  });
  // Bounded wait until the unsubscribing thread is blocked on the call in progress.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (source_->UnsubscribesWaiting() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  // An Unsubscribe that did not wait would leave this at 0, and the loop above would run to its
  // deadline.
  EXPECT_EQ(source_->UnsubscribesWaiting(), 1u);
  {
    std::lock_guard guard(mutex);
    release = true;
    changed.notify_all();
  }
  firing.join();
  leaving.join();
  EXPECT_FALSE(unsubscribed_during_call);
  EXPECT_TRUE(unsubscribed);
}

TEST_F(UpdateEventsTest, ASinkMayUnsubscribeFromItsOwnNotification) {
  // Unsubscribe is called on the thread that is delivering, so waiting here for the call in
  // progress would be waiting for itself and would not end.
  sink_->on_update = [this] { EXPECT_EQ(source_->Unsubscribe(sink_.get()), ozo::rcOk); };
  ASSERT_EQ(source_->Subscribe(sink_.get()), ozo::rcOk);
  updater::UpdateInfo info;
  ASSERT_EQ(source_->Fire(info), ozo::rcOk);
  ASSERT_EQ(source_->Fire(info), ozo::rcOk);
  EXPECT_EQ(sink_->Calls().size(), 2u);  // started and update of the first notification only
}

}  // namespace
