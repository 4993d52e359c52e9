// The counters in the host's persistent storage: first use, restarts, unreadable nodes and
// saves that fail at each step without losing the counters saved before.
#include "SendChecker/counters_store.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "SendChecker/send_decision.h"
#include "host/update_events.h"
#include "tests/support/policy/policy_test_host.h"
#include "vyn/send_info_updater.h"

namespace vyn {
namespace {

using vyn_test::Item;
using vyn_test::Settings;

// The generator state after `draws` draws from seed 1.
uint32_t SeedAfter(int draws) {
  // NextDraw advances the seed in place, so its return value is not needed here. SeedAfter(0) is
  // 1, the seed a new StatisticItemStorage starts with.
  uint32_t seed = 1;
  for (int i = 0; i < draws; ++i) {
    NextDraw(seed);
  }
  return seed;
}

// The persistent storage of the host with one operation made to fail.
class FaultyPersistentStorage : public ozo::IPersistentStorage {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IPersistentStorage, ozo::IObject, ozo::IPersistentStorage>>;
  // Each value except kNone names one storage step of SaveCounters, in the order in which the save
  // reaches them.
  enum class Fault { kNone, kAddNode, kFirstFlush, kRename, kSecondFlush };

  FaultyPersistentStorage(ozo::ref_ptr<ozo::IPersistentStorage> inner, Fault fault)
      : inner_(std::move(inner)), fault_(fault) {}

  // The failing branch never reaches the inner storage, so no node is created and `out` is not
  // written.
  ozo::ResultCode AddNode(const char* name, ozo::IStorageNode** out) override {
    return fault_ == Fault::kAddNode ? ozo::rcOutOfSpace : inner_->AddNode(name, out);
  }
  ozo::ResultCode RemoveNode(const char* name) override { return inner_->RemoveNode(name); }
  ozo::ResultCode HasNode(const char* name) override { return inner_->HasNode(name); }
  ozo::ResultCode GetNode(const char* name, ozo::IStorageNode** out) override {
    return inner_->GetNode(name, out);
  }
  ozo::ResultCode GetNodeCount(uint32_t* count) override { return inner_->GetNodeCount(count); }
  ozo::ResultCode GetNodeName(uint32_t index, ozo::types::string_t& name) override {
    return inner_->GetNodeName(index, name);
  }
  ozo::ResultCode RenameNode(const char* from, const char* to) override {
    // When this fails, SaveCounters has already removed the old node, so the inner storage is left
    // with the counters under the temporary name only.
    return fault_ == Fault::kRename ? ozo::rcAccessDenied : inner_->RenameNode(from, to);
  }
  ozo::ResultCode CopyNode(const char* from, const char* to) override {
    return inner_->CopyNode(from, to);
  }
  ozo::ResultCode Clear() override { return inner_->Clear(); }
  ozo::ResultCode IsModified() override { return inner_->IsModified(); }
  ozo::ResultCode Revert() override { return inner_->Revert(); }
  ozo::ResultCode GetPath(ozo::types::wstring_t& path) override { return inner_->GetPath(path); }
  ozo::ResultCode Flush() override {
    // SaveCounters flushes once before the swap and once after it, so the count tells the two
    // apart: 1 is the new node under its temporary name, 2 is the renamed one. A failed flush is
    // not passed on, which leaves the changes pending in the inner storage until someone flushes
    // that directly.
    ++flushes_;
    if ((fault_ == Fault::kFirstFlush && flushes_ == 1) ||
        (fault_ == Fault::kSecondFlush && flushes_ == 2)) {
      return ozo::rcOutOfSpace;
    }
    return inner_->Flush();
  }

 private:
  ozo::ref_ptr<ozo::IPersistentStorage> inner_;
  Fault fault_;
  // Counts from construction, so a test needs a new wrapper for each save it wants to break.
  int flushes_ = 0;
};

// The host's storage serializer whose Serialize fails.
class RefusingSerializer : public ozo::IStorageSerializer {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IStorageSerializer, ozo::IObject, ozo::IStorageSerializer>>;
  // Everything but Serialize is forwarded, so a policy created with this serializer still loads
  // its counters and fails only when it saves them.
  explicit RefusingSerializer(ozo::ref_ptr<ozo::IStorageSerializer> inner)
      : inner_(std::move(inner)) {}
  ozo::ResultCode GetRecordName(ozo::IStorageNode* node, ozo::types::string_t& name) override {
    return inner_->GetRecordName(node, name);
  }
  ozo::ResultCode Serialize(ozo::IStorageNode*, const ozo::SerObjRef*,
                            const ozo::StructMetaInfo*) override {
    // Its message is "Bases corrupted", the text expected at the end of the traced line.
    return ozo::rcBasesCorrupted;
  }
  ozo::ResultCode Validate(ozo::IStorageNode* node, const ozo::StructMetaInfo* meta) override {
    return inner_->Validate(node, meta);
  }
  ozo::ResultCode Deserialize(ozo::IStorageNode* node, const ozo::SerObjRef* target,
                              const ozo::StructMetaInfo* meta) override {
    return inner_->Deserialize(node, target, meta);
  }

 private:
  ozo::ref_ptr<ozo::IStorageSerializer> inner_;
};

class CountersStoreTest : public vyn_test::PolicyHostFixture {
 protected:
  void SetUp() override {
    // With these settings a question about S passes the draw about half the time, and at most 3
    // records fit into a window of 24 hours.
    WritePlainSettings(
        Settings({Item({{"id", "S"}, {"probability", "50"}, {"amount", "3"}, {"time", "24"}})}));
  }
  // Creates the policy, asks `decisions` times and reports `reports` records, then releases it.
  void Run(int decisions, int reports = 0) {
    // Creation loads the counters and release saves them, so one call stands for one life of the
    // service. The policy and the updater obtained from it both go at the end of the scope, and
    // the saved state can be read once Run has returned.
    auto policy = Create();
    // A fatal assertion returns from Run only; the calling test goes on.
    ASSERT_TRUE(policy);
    for (int i = 0; i < decisions; ++i) {
      // A question about S draws once from its generator whatever the answer, which is why the
      // tests can count questions by comparing the saved seed with SeedAfter.
      policy->NeedToSend(u"S");
    }
    auto updater = As<IVynSendInfoUpdater>(policy);
    for (int i = 0; i < reports; ++i) {
      updater->DataSent(u"S");
    }
  }
  // The saved counters of S, or a default entry when there are none.
  StatisticItemStorage SavedS() {
    for (const StatisticItemStorage& item : SavedCounters().items) {
      if (item.id == u"S") {
        return item;
      }
    }
    // The default entry has seed 1 and amount 0, so a lost counter looks like one that was never
    // drawn from. The tests therefore compare with seeds after at least one draw.
    return {};
  }
};

TEST_F(CountersStoreTest, FirstUseStartsEmptyAndTheNextStartContinuesEverySequence) {
  // Two questions advance the seed twice and two reports bring the amount to 2. The clock has not
  // moved, so the window starts at kStartTime.
  Run(2, 2);
  EXPECT_TRUE(Traced(700, "SEND_CHECKER_NODE_NAME root node is not present in pstorage"));
  StatisticItemStorage saved = SavedS();
  EXPECT_EQ(saved.seed, SeedAfter(2));
  EXPECT_EQ(saved.amount, 2u);
  EXPECT_EQ(saved.time, kStartTime);

  // Without this, the "not present" line of the first run would still be there for the check that
  // the second start does not trace it.
  tracer()->Clear();
  ReopenPersistentStorage();
  // One hour is well inside the 24-hour window, so the next report joins the saved window and its
  // start stays at kStartTime.
  clock_.Advance(kFileTimePerHour);
  {
    auto policy = Create();
    auto updater = As<IVynSendInfoUpdater>(policy);
    // Draws 3 and 4 from seed 1 are 34 and 0: both pass probability 50; the open window still
    // holds two records, so the third report fills it.
    EXPECT_EQ(policy->NeedToSend(u"S"), ozo::rcOk);
    EXPECT_EQ(updater->DataSent(u"S"), ozo::rcOk);
    // The draw passes, so only the limit can refuse: 2 saved records plus 1 new one make 3, the
    // allowed amount. The refused question still uses up draw 4, as the saved seed shows below.
    EXPECT_EQ(policy->NeedToSend(u"S"), ozo::rcFalse);
    EXPECT_TRUE(Traced(700, "No need to send statistic: S reason: AmountCheck failed"));
  }
  EXPECT_FALSE(Traced(700, "SEND_CHECKER_NODE_NAME root node is not present in pstorage"));
  saved = SavedS();
  EXPECT_EQ(saved.seed, SeedAfter(4));
  EXPECT_EQ(saved.amount, 3u);
  EXPECT_EQ(saved.time, kStartTime);
}

TEST_F(CountersStoreTest, DisabledStreamsAndCountersOfDroppedStatisticsAreKept) {
  {
    auto policy = Create();
    policy->NeedToSend(u"S");
    // No stream called Later is in the settings yet; disabling it has to create its entry all the
    // same.
    As<IVynPersistentStream>(policy)->DisableStream(u"Later");
    // A new settings file without S.
    WritePackedSettings(Settings({Item({{"id", "T"}, {"probability", "100"}})}));
    updater::UpdateInfo update;
    update.component = u"VYN";
    update.files.resize(1);
    update.files[0].filename = u"vyn_helper.xms";
    // Naming the settings file in the update makes the policy take up the new settings while it is
    // running.
    As<updater::IUpdateEvents>(policy)->OnUpdate(update);
    // S is unknown to the new settings, so it is refused without a draw and its seed stays at
    // SeedAfter(1).
    EXPECT_EQ(policy->NeedToSend(u"S"), ozo::rcFalse);
  }
  StatisticStorage saved = SavedCounters();
  // The single entry is S, kept although its settings are gone. T was not asked about and has no
  // counter.
  ASSERT_EQ(saved.items.size(), 1u);
  EXPECT_EQ(saved.items[0].seed, SeedAfter(1));
  ASSERT_EQ(saved.streamItems.size(), 1u);
  EXPECT_EQ(saved.streamItems[0].id, u"Later");
  EXPECT_TRUE(saved.streamItems[0].disabled);

  // S comes back, and so does the stream Later: both continue from the saved state.
  RemoveDataFile("vyn_helper.xms");
  WritePlainSettings(Settings({Item({{"id", "S"}, {"probability", "50"}, {"streamId", "Later"}})},
                              {Item({{"id", "Later"}})}));
  ReopenPersistentStorage();
  auto policy = Create();
  StreamInfo info;
  ASSERT_EQ(As<IVynPersistentStream>(policy)->GetStreamInfo(u"Later", info), ozo::rcOk);
  EXPECT_TRUE(info.disabled);
  EXPECT_EQ(policy->NeedToSend(u"S"), ozo::rcFalse);
  // Probability 50 could refuse S as well, so the traced reason is what proves that the saved
  // stream state was applied.
  EXPECT_TRUE(Traced(700, "No need to send statistic: S reason: Persistent stream is disabled"));
}

TEST_F(CountersStoreTest, AnUnreadableNodeIsTracedAndReplacedAtTheNextSave) {
  // The node has the right name but holds a record of another type, so GetNode succeeds and it is
  // Deserialize that fails.
  WriteDataFile(refhost::ReferenceHost::kPersistentStorageFile,
                "<persistentStorage><node name=\"send_checker_root\"><OtherRecord/>"
                "</node></persistentStorage>");
  ReopenPersistentStorage();
  Run(1);
  EXPECT_TRUE(Traced(700,
                     "SendChecker::LoadPersistentData can not load persistent data. May be it's "
                     "the first use. Error = Not matched"));
  // Tells a missing node from one that is present but empty, which the returned record alone would
  // not show.
  bool found = false;
  StatisticStorage saved = SavedCounters(&found);
  ASSERT_TRUE(found);
  ASSERT_EQ(saved.items.size(), 1u);
  // Nothing was loaded, so S began at seed 1 and the one question of this run advanced it once.
  EXPECT_EQ(saved.items[0].seed, SeedAfter(1));
}

// One damaged counter costs only itself: T, at its limit, stays held back although the counter
// of S beside it does not read.
TEST_F(CountersStoreTest, AnUnreadableCounterIsLeftOutAndTheOthersKeepTheirLimits) {
  // T has probability 100, so a draw cannot refuse it; only its saved amount of 1 against the
  // limit of 1 can.
  WritePlainSettings(
      Settings({Item({{"id", "S"}, {"probability", "50"}, {"amount", "3"}, {"time", "24"}}),
                Item({{"id", "T"}, {"probability", "100"}, {"amount", "1"}, {"time", "24"}})}));
  // The damaged entry comes first, so reading must go on past it to reach T. The window of T
  // starts at kStartTime, where the clock still stands, and is therefore open.
  WriteDataFile(refhost::ReferenceHost::kPersistentStorageFile,
                "<persistentStorage><node name=\"send_checker_root\"><StatisticStorage><items>"
                "<item><id>S</id><seed>not a number</seed></item>"
                "<item><id>T</id><amount>1</amount><time>" +
                    std::to_string(kStartTime) +
                    "</time><seed>9</seed></item></items></StatisticStorage>"
                    "</node></persistentStorage>");
  ReopenPersistentStorage();
  auto policy = Create();
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->NeedToSend(u"T"), ozo::rcFalse);
  EXPECT_TRUE(Traced(300,
                     "vynhost\tHostStorageSerializer::Deserialize of StatisticStorage: left out a "
                     "damaged item, items/item[0]/seed: 'not a number' is not a number"));
  // Releasing the policy triggers the save that the checks below read.
  policy.reset();
  bool found = false;
  StatisticStorage saved = SavedCounters(&found);
  ASSERT_TRUE(found);
  ASSERT_EQ(saved.items.size(), 1u);  // S was never asked, so it has no counter yet
  EXPECT_EQ(saved.items[0].id, u"T");
  EXPECT_EQ(saved.items[0].amount, 1u);
  uint32_t seed = 9;  // the kept state, drawn from once by the question
  NextDraw(seed);
  EXPECT_EQ(saved.items[0].seed, seed);
}

TEST_F(CountersStoreTest, CountersLeftUnderTheNameOfAnInterruptedSaveAreLoaded) {
  // This is the state between removing the old node and renaming the new one: only the temporary
  // name exists.
  WriteDataFile(refhost::ReferenceHost::kPersistentStorageFile,
                "<persistentStorage><node name=\"send_checker_root.saving\"><StatisticStorage>"
                "<items><item><id>S</id><seed>" +
                    std::to_string(SeedAfter(3)) +
                    "</seed></item></items><streamItems/></StatisticStorage></node>"
                    "</persistentStorage>");
  ReopenPersistentStorage();
  Run(1);
  EXPECT_FALSE(Traced(700, "SEND_CHECKER_NODE_NAME root node is not present in pstorage"));
  // Three saved draws plus one question give four. Had the fallback name been ignored, the seed
  // would be SeedAfter(1).
  EXPECT_EQ(SavedS().seed, SeedAfter(4));
  ozo::ref_ptr<ozo::IStorageNode> leftover;
  ReopenPersistentStorage();
  // The save at the end of Run moved the counters to the regular name and left no temporary node
  // behind.
  EXPECT_EQ(storage_->GetNode(kCountersNewNodeName, leftover.put()), ozo::rcNotFound);
}

TEST_F(CountersStoreTest, AFailedSaveLeavesTheCountersSavedBeforeReadable) {
  using Fault = FaultyPersistentStorage::Fault;
  // Serialization fails in the serializer and not in the storage, so it has a flag of its own
  // beside the fault.
  struct Case {
    const char* what;
    Fault fault;
    bool refuse_serialize;
    const char* line;
    // The seed a restart finds after the host flushes its storage later on.
    uint32_t seed_after_later_flush;
  };
  // The expected seed depends on whether the save got as far as removing the old node. Before that
  // point the temporary node is dropped and the old counters, with 2 draws, remain. After it, the
  // storage in memory holds only the new counters with 3 draws, under the temporary name when the
  // rename failed and under the regular one when the second flush did.
  const Case cases[] = {
      {"node not added", Fault::kAddNode, false,
       "Can not add SEND_CHECKER_NODE_NAME root node in pstorage", SeedAfter(2)},
      {"serialization", Fault::kNone, true,
       "SendChecker::SavePersistentData can not serialize persistent data! Error = Bases "
       "corrupted",
       SeedAfter(2)},
      {"first flush", Fault::kFirstFlush, false,
       "SendChecker::SavePersistentData can not flush persistent data! Error = Out of space",
       SeedAfter(2)},
      {"rename", Fault::kRename, false,
       "Can not rename new SEND_CHECKER_NODE_NAME root node in pstorage", SeedAfter(3)},
      {"second flush", Fault::kSecondFlush, false,
       "SendChecker::SavePersistentData can not flush persistent data! Error = Out of space",
       SeedAfter(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without a document, so its first run draws from seed 1 again.
    RemoveDataFile(refhost::ReferenceHost::kPersistentStorageFile);
    ReopenPersistentStorage();
    Run(2);
    ASSERT_EQ(SavedS().seed, SeedAfter(2));

    tracer()->Clear();
    ReopenPersistentStorage();
    auto serializer = ozo::QueryService<ozo::IStorageSerializer>(locator());
    // The fault is installed only after a good save exists. The wrapper shares the storage with
    // storage_, so calls made through storage_ below bypass the fault.
    locator()->Add<ozo::IPersistentStorage>(ozo::MakeHostObject<FaultyPersistentStorage>(
        ozo::ref_ptr<ozo::IPersistentStorage>(storage_.get()), c.fault));
    if (c.refuse_serialize) {
      locator()->Add<ozo::IStorageSerializer>(ozo::MakeHostObject<RefusingSerializer>(serializer));
    }
    // Loads the state after 2 draws, makes the third and then fails to save it.
    Run(1);
    // Puts the working serializer back for the later runs; the refusing one is meant for a single
    // save.
    locator()->Add<ozo::IStorageSerializer>(serializer);
    EXPECT_TRUE(Traced(300, c.line));
    // Each failing step has a line of its own.
    for (const Case& other : cases) {
      // Compares the text, because both flush cases expect the same line and must not rule each
      // other out.
      if (std::string_view(other.line) != c.line) {
        EXPECT_FALSE(Traced(300, other.line)) << other.line;
      }
    }
    EXPECT_EQ(SavedS().seed, SeedAfter(2)) << "the document on disk keeps the saved counters";

    // Whatever the host flushes later, a restart finds counters, never none.
    EXPECT_EQ(storage_->Flush(), ozo::rcOk);
    ReopenPersistentStorage();
    // No question is asked, so the seed does not move and shows exactly what the restart loaded.
    // In the rename case that came from the temporary name, and this run's save brings it back to
    // the regular one.
    Run(0);
    EXPECT_EQ(SavedS().seed, c.seed_after_later_flush);
  }
}

TEST_F(CountersStoreTest, APolicyThatIsNotCreatedDoesNotOverwriteTheSavedCounters) {
  Run(2);
  ASSERT_EQ(SavedS().seed, SeedAfter(2));
  // Without its settings file the policy cannot be created, which gives a start that fails while
  // good counters are stored.
  RemoveDataFile("vyn_helper.xml");
  ReopenPersistentStorage();
  ozo::ref_ptr<IVynCheckerEx> policy;
  EXPECT_EQ(Create(policy), ozo::rcUnspecifiedError);
  // Would bring to disk anything the failed creation had changed in the storage.
  EXPECT_EQ(storage_->Flush(), ozo::rcOk);
  EXPECT_EQ(SavedS().seed, SeedAfter(2));
}

TEST_F(CountersStoreTest, WithoutStorageNothingIsLoadedOrSaved) {
  // Saves one draw first, so that there is a known state to compare with at the end.
  Run(1);
  tracer()->Clear();
  locator()->Remove(ozo::IPersistentStorage::kId);
  // The policy must still be created and answer without storage. Its three draws live in memory
  // only, so the saved seed stays at SeedAfter(1).
  Run(3);
  EXPECT_TRUE(Traced(300, "IPersistentStorage interface is not available!"));
  // A missing storage is reported by a line of its own; LoadCounters, which would trace the
  // missing node, is not reached.
  EXPECT_FALSE(Traced(700, "SEND_CHECKER_NODE_NAME root node is not present in pstorage"));
  EXPECT_EQ(SavedS().seed, SeedAfter(1));
}

}  // namespace
}  // namespace vyn
