// The re-read of the settings after an update, through the host's update notifications.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SendChecker/send_checker.h"
#include "ozo/module_lock.h"
#include "tests/support/policy/policy_test_host.h"

namespace vyn {
namespace {

using vyn_test::Item;
using vyn_test::Settings;

// An empty `files` list gives an update that names no file at all, which the tests use as one that
// must not cause a re-read.
updater::UpdateInfo Update(const char16_t* component, std::vector<const char16_t*> files) {
  updater::UpdateInfo info;
  info.component = component;
  for (const char16_t* name : files) {
    updater::FileInfo file;
    file.filename = name;
    info.files.push_back(file);
  }
  return info;
}

// After SetUp the policy in memory and the file on disk differ on purpose: the policy was built
// from a file that knows only Old, and the file now knows only New. Which id is accepted therefore
// tells whether a re-read took place. Both items have probability 100, and a draw mod 100 is at
// most 99, so no answer depends on chance.
class SendCheckerUpdateTest : public vyn_test::PolicyHostFixture {
 protected:
  void SetUp() override {
    WritePlainSettings(Settings({Item({{"id", "Old"}, {"probability", "100"}})}));
    policy_ = Create();
    // A fatal failure in SetUp keeps the test body from running, so the tests use `policy_`
    // without a null check.
    ASSERT_TRUE(policy_);
    // The settings the updater brings.
    WritePlainSettings(Settings({Item({{"id", "New"}, {"probability", "100"}})}));
  }
  void TearDown() override {
    // Left to the destructor, the policy would be released only after the base TearDown had run.
    policy_.reset();
    PolicyHostFixture::TearDown();
  }
  // True when the policy answers with the settings the updater brought.
  bool Reloaded() {
    ozo::ResultCode old_answer = policy_->NeedToSend(u"Old");
    ozo::ResultCode new_answer = policy_->NeedToSend(u"New");
    // Equal answers mean that both records or neither are in force. The check is not fatal, so the
    // caller still gets a result.
    EXPECT_NE(old_answer, new_answer) << "one of the two policies must be in force";
    return new_answer == ozo::rcOk;
  }

  ozo::ref_ptr<IVynCheckerEx> policy_;
};

TEST_F(SendCheckerUpdateTest, AnUpdateOfVynThatListsThePackedFileReloads) {
  // Drops the trace of the construction in SetUp, which holds the LoadSettings line that the last
  // check wants absent.
  tracer()->Clear();
  // The packed name comes second, so the whole list has to be searched. No packed file exists on
  // disk; the re-read falls back to the plain one.
  EXPECT_EQ(updates_->Fire(Update(u"VYN", {u"other.dat", u"vyn_helper.xms"})), ozo::rcOk);
  EXPECT_TRUE(Reloaded());
  std::vector<std::string> lines = Messages("send_checker.cpp");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "700 SendChecker begins reloading config file");
  EXPECT_FALSE(Traced(300, "SendChecker::LoadSettings called")) << "no first read again";
}

TEST_F(SendCheckerUpdateTest, OtherUpdatesDoNotReload) {
  // Each entry misses by one detail: the plain file's name, another component, the component's
  // case, a trailing space, the file name's case, a longer name, no files. Both comparisons are
  // thus exact.
  const updater::UpdateInfo updates[] = {
      Update(u"VYN", {u"vyn_helper.xml"}),
      Update(u"KAV", {u"vyn_helper.xms"}),
      Update(u"vyn", {u"vyn_helper.xms"}),
      Update(u"VYN ", {u"vyn_helper.xms"}),
      Update(u"VYN", {u"VYN_HELPER.XMS"}),
      Update(u"VYN", {u"vyn_helper.xms.tmp"}),
      Update(u"VYN", {}),
  };
  for (const updater::UpdateInfo& update : updates) {
    EXPECT_EQ(updates_->Fire(update), ozo::rcOk);
    EXPECT_FALSE(Reloaded());
  }
  // Catches a re-read that began and failed, which Reloaded() cannot show because the old policy
  // stays in force.
  EXPECT_FALSE(Traced(700, "SendChecker begins reloading config file"));
}

TEST_F(SendCheckerUpdateTest, ThePackedNameOfTheEnvironmentIsTheOneThatCounts) {
  // Set after the policy was built, so the name has to be expanded when the update arrives, not
  // once at construction.
  SetVariables({{"VynHlpPackedFileName", "custom.xms"}});
  EXPECT_EQ(updates_->Fire(Update(u"VYN", {u"vyn_helper.xms"})), ozo::rcOk);
  EXPECT_FALSE(Reloaded());
  EXPECT_EQ(updates_->Fire(Update(u"VYN", {u"custom.xms"})), ozo::rcOk);
  EXPECT_TRUE(Reloaded());
}

TEST_F(SendCheckerUpdateTest, AFailedReReadKeepsTheOldPolicy) {
  struct Case {
    const char* what;
    const char* contents;  // null: no settings file at all
    const char* line;
  };
  // The read breaks at a later step in each case: opening the file, parsing the XML, filling the
  // record.
  const Case cases[] = {
      {"file gone", nullptr, "300 CreateXmlStorageFromFile. Result: 80010102"},
      {"broken XML", "<StatisticSettings><items>",
       "300 CreateXmlStorageFromFile. Result: 8000005d"},
      {"wrong content",
       "<StatisticSettings><items><item><amount>x</amount></item></items>"
       "</StatisticSettings>",
       "300 ozo::IStorageSerializer::Deserialize failed. Result: 8000005d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tracer()->Clear();
    if (c.contents == nullptr) {
      RemoveDataFile("vyn_helper.xml");
    } else {
      WritePlainSettings(c.contents);
    }
    // Called on the policy itself, so the code checked is its own answer: rcOk even though the
    // re-read fails.
    EXPECT_EQ(As<updater::IUpdateEvents>(policy_)->OnUpdate(Update(u"VYN", {u"vyn_helper.xms"})),
              ozo::rcOk);
    EXPECT_EQ(Messages("settings_file.cpp").back(), c.line);
    EXPECT_FALSE(Reloaded());
  }
}

TEST_F(SendCheckerUpdateTest, AReloadKeepsTheCountersGoing) {
  // SetUp built the policy with Old at 100, so the first update is needed to put 50 in force
  // before anything is drawn. The full draws are 41, 18467 and 6334; modulo 100 they give 41, 67
  // and 34.
  WritePlainSettings(Settings({Item({{"id", "Old"}, {"probability", "50"}})}));
  // Draws 41 and 67 from seed 1: pass, then fail; the third (34) passes after the reload.
  EXPECT_EQ(updates_->Fire(Update(u"VYN", {u"vyn_helper.xms"})), ozo::rcOk);
  EXPECT_EQ(policy_->NeedToSend(u"Old"), ozo::rcOk);
  EXPECT_EQ(policy_->NeedToSend(u"Old"), ozo::rcFalse);
  EXPECT_EQ(updates_->Fire(Update(u"VYN", {u"vyn_helper.xms"})), ozo::rcOk);
  EXPECT_EQ(policy_->NeedToSend(u"Old"), ozo::rcOk);
}

TEST_F(SendCheckerUpdateTest, TheOtherEventsAreAcceptedAndIgnored) {
  auto events = As<updater::IUpdateEvents>(policy_);
  EXPECT_EQ(events->OnUpdateStarted(u"VYN"), ozo::rcOk);
  EXPECT_EQ(events->OnUpdateFailed(u"VYN", ozo::rcBufferTooSmall), ozo::rcOk);
  EXPECT_FALSE(Reloaded());
}

TEST_F(SendCheckerUpdateTest, ASubscribedPolicyIsStillReleasedAndHearsNothingAfterwards) {
  policy_.reset();
  EXPECT_EQ(ozo::ModuleLockCount().load(), 0);
  EXPECT_EQ(allocator()->LiveBlocks(), 0) << "the subscription must not keep the policy alive";
  tracer()->Clear();
  // A subscription left behind would make this call reach a destroyed policy.
  EXPECT_EQ(updates_->Fire(Update(u"VYN", {u"vyn_helper.xms"})), ozo::rcOk);
  EXPECT_FALSE(Traced(700, "SendChecker begins reloading config file"));

  // A policy that fails to construct leaves no subscription behind either.
  RemoveDataFile("vyn_helper.xml");
  ozo::ref_ptr<IVynCheckerEx> failed;
  EXPECT_EQ(Create(failed), ozo::rcUnspecifiedError);
  EXPECT_EQ(allocator()->LiveBlocks(), 0);
  EXPECT_EQ(updates_->Fire(Update(u"VYN", {u"vyn_helper.xms"})), ozo::rcOk);
  EXPECT_FALSE(Traced(700, "SendChecker begins reloading config file"));
}

// A source that keeps a counted reference to each sink until it is unsubscribed, as the
// interface allows.
class CountingUpdateSource : public ozo::IUpdateEventsSource {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IUpdateEventsSource, ozo::IObject, ozo::IUpdateEventsSource>>;
  ozo::ResultCode Subscribe(updater::IUpdateEvents* sink) override {
    sinks_.emplace_back(sink);
    return ozo::rcOk;
  }
  ozo::ResultCode Unsubscribe(updater::IUpdateEvents* sink) override {
    // Sinks are matched by address and only the first match is removed. Erasing drops the source's
    // reference and invalidates the iterator, hence the immediate return.
    for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
      if (it->get() == sink) {
        sinks_.erase(it);
        return ozo::rcOk;
      }
    }
    return ozo::rcNotFound;
  }
  // Delivers `info` to every sink.
  void Fire(const updater::UpdateInfo& info) {
    for (size_t i = 0; i < sinks_.size(); ++i) {
      sinks_[i]->OnUpdate(info);
    }
  }
  size_t Sinks() const { return sinks_.size(); }

 private:
  std::vector<ozo::ref_ptr<updater::IUpdateEvents>> sinks_;
};

TEST_F(SendCheckerUpdateTest, ASourceThatCountsItsSinksDoesNotKeepThePolicyAlive) {
  auto source = ozo::MakeHostObject<CountingUpdateSource>();
  locator()->Add<ozo::IUpdateEventsSource>(source.get());
  // SetUp left New on disk, so Old is written again for the second policy to start from.
  WritePlainSettings(Settings({Item({{"id", "Old"}, {"probability", "100"}})}));
  // The source must be registered by now, because the policy subscribes while it is constructed.
  // The assignment also releases the policy from SetUp.
  policy_ = Create();
  ASSERT_EQ(source->Sinks(), 1u);
  WritePlainSettings(Settings({Item({{"id", "New"}, {"probability", "100"}})}));
  source->Fire(Update(u"VYN", {u"vyn_helper.xms"}));
  EXPECT_TRUE(Reloaded());
  // If the counted sink were the policy object itself, the source's reference would hold its count
  // above zero and the policy would never get to unsubscribe.
  policy_.reset();
  EXPECT_EQ(source->Sinks(), 0u);
  EXPECT_EQ(ozo::ModuleLockCount().load(), 0);
}

}  // namespace
}  // namespace vyn
