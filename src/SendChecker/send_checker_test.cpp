// The send policy object: its interfaces, construction, every check of the decision with its
// reason, the counted reports and the queries about statistics and streams.
#include "SendChecker/send_checker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "SendChecker/send_decision.h"
#include "host/environment.h"
#include "ozo/module_lock.h"
#include "ozo/text.h"
#include "tests/support/policy/policy_test_host.h"
#include "vyn/class_ids.h"
#include "vyn/module_exports.h"

namespace vyn {
namespace {

using Lines = std::vector<std::string>;
using vyn_test::Item;
using vyn_test::Settings;
using vyn_test::XmlFields;

// Tests that look at saved counters first release every reference to the policy and only then call
// SavedCounters.
class SendCheckerTest : public vyn_test::PolicyHostFixture {
 protected:
  // Writes the plain settings file and creates the policy over it.
  ozo::ref_ptr<IVynCheckerEx> PolicyOver(const std::vector<std::string>& items,
                                         const std::vector<std::string>& streams = {}) {
    // The file has to be in place before Create, because construction loads the settings.
    WritePlainSettings(Settings(items, streams));
    return Create();
  }
  // The decision lines of the policy, without their prefix.
  Lines Decisions() const {
    Lines lines;
    // The filter text occurs both in "Need to send statistic: " and in "No need to send statistic:
    // ", but not in the traces of construction or of DataSent. The lines keep their trace order,
    // so index 0 is the first decision since the tracer was last cleared.
    for (const std::string& line : Messages("send_checker.cpp")) {
      if (line.find("send statistic: ") != std::string::npos) {
        lines.push_back(line);
      }
    }
    return lines;
  }
};

TEST_F(SendCheckerTest, TheClassTableHandsOutTheFactoryAndItsInterfacesShareOneObject) {
  WritePlainSettings(Settings({}));
  ozo::IObjectFactory* factory = nullptr;
  ASSERT_EQ(ozoGetObjectFactory(nullptr, kSendCheckerClassId, &factory), ozo::rcOk);
  ozo::ref_ptr<ozo::IObject> object;
  ASSERT_EQ(factory->CreateInstance(locator(), 0, object.put_void()), ozo::rcOk);
  // The lock is held by the policy object: the count is 1 while it lives and 0 after the last
  // release, although the factory pointer is never released here.
  EXPECT_EQ(ozo::ModuleLockCount().load(), 1);

  void* identity = object.get();
  struct Case {
    ozo::InterfaceId id;
    void* expected;
  };
  auto* checker = static_cast<IVynCheckerEx*>(object.get());
  // Converting to another base can shift the pointer, so the expected address of each further
  // interface is computed from the concrete object. Only id 0 and the two checker interfaces must
  // answer with the identity pointer itself.
  auto* self = static_cast<SendChecker*>(checker);
  const Case cases[] = {
      {0, identity},
      {IVynChecker::kId, identity},
      {IVynCheckerEx::kId, identity},
      {IVynSendInfoUpdater::kId, static_cast<IVynSendInfoUpdater*>(self)},
      {IVynStatInfoProvider::kId, static_cast<IVynStatInfoProvider*>(self)},
      {IVynPersistentStream::kId, static_cast<IVynPersistentStream*>(self)},
      {updater::IUpdateEvents::kId, static_cast<updater::IUpdateEvents*>(self)},
  };
  for (const Case& c : cases) {
    void* out = nullptr;
    EXPECT_EQ(object->QueryInterface(c.id, &out), ozo::rcOk) << std::hex << c.id;
    EXPECT_EQ(out, c.expected) << std::hex << c.id;
    // Gives back the reference that the successful query added. Without it the object would
    // outlive the reset below and the module lock would not return to 0.
    static_cast<ozo::IObject*>(object.get())->Release();
  }
  // Starts as a non-null value, so the null afterwards proves that a refused query clears its
  // output.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(0x12345678, &out), ozo::rcInterfaceNotSupported);
  EXPECT_EQ(out, nullptr);
  object.reset();
  EXPECT_EQ(ozo::ModuleLockCount().load(), 0);
}

TEST_F(SendCheckerTest, ConstructionTracesWhatIsMissingAndGoesOn) {
  WritePlainSettings(Settings({Item({{"id", "S"}, {"probability", "100"}})}));
  // The services are taken away before Create, because construction looks them up and traces each
  // one it does not find.
  locator()->Remove(ozo::IPersistentStorage::kId);
  locator()->Remove(vyn::IVynPermissionProvider::kId);
  locator()->Remove(vyn::IVynMembershipCheck::kId);
  locator()->Remove(ozo::IUpdateEventsSource::kId);
  ozo::ref_ptr<IVynCheckerEx> policy;
  ASSERT_EQ(Create(policy), ozo::rcOk);
  Lines construction = Messages("send_checker.cpp");
  // Only the first six lines are compared, in order; what the settings load traces after them is
  // left open. The minimum keeps a shorter list from being padded with empty lines.
  construction.resize(std::min<size_t>(construction.size(), 6));
  EXPECT_EQ(construction, (Lines{"700 Construct SendChecker...",
                                 "300 IPersistentStorage interface is not available!",
                                 "700 IVynPermissionProvider interface is not available!",
                                 "700 IVynMembershipCheck interface is not available!",
                                 "700 vynclnt\tCan not subscribe to updater::IUpdateEvents",
                                 "300 SendChecker::LoadSettings called"}));
  // Missing checks let everything through; nothing is saved without the storage.
  EXPECT_EQ(policy->NeedToSend(u"S"), ozo::rcOk);
  policy.reset();
  EXPECT_TRUE(Traced(700, "Destroy SendChecker..."));
  // Starts as true, so that the false must come from SavedCounters.
  bool found = true;
  SavedCounters(&found);
  EXPECT_FALSE(found);
}

TEST_F(SendCheckerTest, WithoutTheSerializerConstructionSaysSoAndFailsToRead) {
  // The settings file is there, so the failure below comes from the serializer alone. Unlike the
  // services of the previous test, this one is required: construction only traces its absence, but
  // the read that follows fails and Create passes the error on.
  WritePlainSettings(Settings({}));
  locator()->Remove(ozo::IStorageSerializer::kId);
  ozo::ref_ptr<IVynCheckerEx> policy;
  EXPECT_EQ(Create(policy), ozo::rcUnspecifiedError);
  EXPECT_TRUE(Traced(300, "IStorageSerializer interface is not available!"));
  EXPECT_TRUE(Traced(300, "ozo::IStorageSerializer interface is not available"));
}

TEST_F(SendCheckerTest, AStatisticWithoutEntryIsRefusedWithoutName) {
  auto policy =
      PolicyOver({Item({{"id", "Known"}, {"probability", "100"}, {"name", "Known one"}})});
  EXPECT_EQ(policy->NeedToSend(u"Unknown"), ozo::rcFalse);
  // Ids are compared with their case, so "known" does not find "Known".
  EXPECT_EQ(policy->NeedToSend(u"known"), ozo::rcFalse);
  EXPECT_EQ(policy->NeedToSend(u"Known"), ozo::rcOk);
  EXPECT_EQ(Decisions(),
            (Lines{"700 No need to send statistic: Unknown reason: No record in vyn_helper.xml for "
                   "statistics",
                   "700 No need to send statistic: known reason: No record in vyn_helper.xml for "
                   "statistics",
                   "700 Need to send statistic: Known (Known one)"}));
}

TEST_F(SendCheckerTest, TheGeneratorStartsAtSeedOneForEveryStatisticAndAdvancesOnEveryDraw) {
  // Draws from seed 1: 41, 18467, 6334, 26500, 19169; modulo 100: 41, 67, 34, 0, 69.
  auto policy = PolicyOver({Item({{"id", "Half"}, {"probability", "50"}, {"name", "half"}}),
                            Item({{"id", "P41"}, {"probability", "41"}}),
                            Item({{"id", "P42"}, {"probability", "42"}}), Item({{"id", "Never"}})});
  std::vector<ozo::ResultCode> half;
  for (int i = 0; i < 5; ++i) {
    half.push_back(policy->NeedToSend(u"Half"));
  }
  // A draw passes when its value modulo 100 is below the probability. With 50, the values 41, 34
  // and 0 pass while 67 and 69 are refused.
  EXPECT_EQ(half, (std::vector<ozo::ResultCode>{ozo::rcOk, ozo::rcFalse, ozo::rcOk, ozo::rcOk,
                                                ozo::rcFalse}));
  // Each statistic has its own generator, so both of these draw 41 first in spite of the five
  // draws of Half. 41 < 41 is refused and 41 < 42 passes, which pins the comparison as strict.
  EXPECT_EQ(policy->NeedToSend(u"P41"), ozo::rcFalse);
  EXPECT_EQ(policy->NeedToSend(u"P42"), ozo::rcOk);
  // An item without a probability is treated as 0, and no draw is below that.
  EXPECT_EQ(policy->NeedToSend(u"Never"), ozo::rcFalse);
  EXPECT_EQ(policy->NeedToSend(u"Never"), ozo::rcFalse);
  EXPECT_EQ(Decisions()[1],
            "700 No need to send statistic: Half (half), reason: ProbabilityCheck failed");
  policy.reset();

  // Refused draws advance the generator too; every statistic that was drawn has counters.
  StatisticStorage saved = SavedCounters();
  auto seed_after = [](int draws) {
    uint32_t seed = 1;
    for (int i = 0; i < draws; ++i) {
      NextDraw(seed);
    }
    return seed;
  };
  ASSERT_EQ(saved.items.size(), 4u);
  EXPECT_EQ(saved.items[0].id, u"Half");
  EXPECT_EQ(saved.items[0].seed, seed_after(5));
  // The seed after a single draw from 1. It is written as a number because seed_after relies on
  // NextDraw itself and would follow a change in it. Its upper 16 bits give the draw: 2745024 /
  // 65536 is 41, rounded down.
  EXPECT_EQ(saved.items[1].seed, 2745024u);
  EXPECT_EQ(saved.items[3].id, u"Never");
  EXPECT_EQ(saved.items[3].seed, seed_after(2));
  // Decisions leave the amount alone; only DataSent counts towards it.
  EXPECT_EQ(saved.items[3].amount, 0u);
}

TEST_F(SendCheckerTest, TheFirstOfTwoEntriesWithOneIdApplies) {
  // The two entries give opposite answers, so the result shows which one was used: probability 0
  // of the second would refuse.
  auto policy = PolicyOver({Item({{"id", "Twice"}, {"probability", "100"}, {"name", "first"}}),
                            Item({{"id", "Twice"}, {"probability", "0"}, {"name", "second"}})});
  EXPECT_EQ(policy->NeedToSend(u"Twice"), ozo::rcOk);
  ozo::types::string_t name;
  EXPECT_EQ(Decisions().back(), "700 Need to send statistic: Twice (first)");
}

TEST_F(SendCheckerTest, TheShareOfMachinesFollowsTheMachineId) {
  struct Case {
    const char* machine;  // null: %PCID% is not defined
    const char* users_percent;
    ozo::ResultCode expected;
  };
  // "AB" places the machine at 0.0192, that is 1.92 %.
  const Case cases[] = {
      {"AB", "1900", ozo::rcFalse},
      {"AB", "2000", ozo::rcOk},
      {"AB", "100000", ozo::rcOk},
      {"AB", "0", ozo::rcOk},
      {"AB", "100001", ozo::rcOk},
      {nullptr, "1", ozo::rcOk},
      {"\xC3\xA9t\xC3\xA9", "1", ozo::rcFalse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.machine ? c.machine : "(none)") + " " + c.users_percent);
    // The checks below look at the last decision and at whether a line was traced at all, so lines
    // of earlier cases must not remain.
    tracer()->Clear();
    std::map<std::string, std::string> variables;
    if (c.machine != nullptr) {
      variables["PCID"] = c.machine;
    }
    // Must come before the policy is created, since construction is what expands %PCID%. An empty
    // map leaves the variable undefined.
    SetVariables(variables);
    auto policy = PolicyOver(
        {Item({{"id", "S"}, {"probability", "100"}, {"usersPercent", c.users_percent}})});
    EXPECT_EQ(policy->NeedToSend(u"S"), c.expected);
    if (c.expected == ozo::rcFalse) {
      EXPECT_EQ(Decisions().back(),
                "700 No need to send statistic: S reason: UserPercentCheck failed");
    }
    // Comparing the two flags checks both directions: the line appears without a machine id and
    // stays away with one.
    EXPECT_EQ(Traced(300, "Variable %PCID% wasn't expanded"), c.machine == nullptr);
  }
}

TEST_F(SendCheckerTest, WithoutEnvironmentTheMachineIsAtPositionZero) {
  WritePlainSettings(
      Settings({Item({{"id", "S"}, {"probability", "100"}, {"usersPercent", "1"}})}));
  // The settings need the environment only for the file names and folder: read them from the
  // process's folder.
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(data_.path());
  locator()->Remove(ozo::IEnvironment::kId);
  auto policy = Create();
  // Restored before the assertion, because a failed ASSERT leaves the test at once and later tests
  // would then run in the wrong folder.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(policy);
  EXPECT_TRUE(Traced(300, "Couldn't get ozo::IEnvironment: Not found"));
  EXPECT_EQ(policy->NeedToSend(u"S"), ozo::rcOk);
}

// An environment whose expansion fails.
class FailingEnvironment : public ozo::IEnvironment {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IEnvironment, ozo::IObject, ozo::IEnvironment>>;
  // Fails without writing to the output string, so the policy has only the result code to go by.
  ozo::ResultCode ExpandEnvironmentString(const char16_t*, ozo::types::wstring_t&) override {
    return ozo::rcOutOfMemory;
  }
};

TEST_F(SendCheckerTest, AFailingExpansionIsTracedAndLeavesNoMachineId) {
  WritePlainSettings(
      Settings({Item({{"id", "S"}, {"probability", "100"}, {"usersPercent", "1"}})}));
  std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(data_.path());
  // Takes the place of the working environment. The settings cannot expand their folder through it
  // either, hence the change of the current folder around Create.
  locator()->Add<ozo::IEnvironment>(ozo::MakeHostObject<FailingEnvironment>());
  auto policy = Create();
  std::filesystem::current_path(previous);
  ASSERT_TRUE(policy);
  EXPECT_TRUE(Traced(300, "Couldn't expand %PCID% Out of memory"));
  // A failed expansion counts like an undefined variable: the machine is at position 0 and passes
  // the smallest share.
  EXPECT_EQ(policy->NeedToSend(u"S"), ozo::rcOk);
}

TEST_F(SendCheckerTest, ADisabledStreamBlocksOnlyWhileTheSettingsListIt) {
  auto policy =
      PolicyOver({Item({{"id", "Own"}, {"probability", "100"}}),
                  Item({{"id", "Member"}, {"probability", "100"}, {"streamId", "Shared"}}),
                  Item({{"id", "Orphan"}, {"probability", "100"}, {"streamId", "Unlisted"}})},
                 {Item({{"id", "Own"}}), Item({{"id", "Shared"}})});
  auto streams = As<IVynPersistentStream>(policy);
  // Disabling succeeds for the unlisted stream too; whether it has an effect is settled at
  // decision time. "Own" has no streamId, so its own id names its stream, while "Member" is
  // blocked through "Shared".
  for (const char16_t* stream : {u"Own", u"Shared", u"Unlisted"}) {
    EXPECT_EQ(streams->DisableStream(stream), ozo::rcOk);
  }
  EXPECT_EQ(policy->NeedToSend(u"Own"), ozo::rcFalse);
  EXPECT_EQ(policy->NeedToSend(u"Member"), ozo::rcFalse);
  EXPECT_EQ(policy->NeedToSend(u"Orphan"), ozo::rcOk);
  EXPECT_EQ(Decisions()[0],
            "700 No need to send statistic: Own reason: Persistent stream is disabled");
  EXPECT_EQ(Decisions()[1],
            "700 No need to send statistic: Member reason: Persistent stream is disabled");
}

TEST_F(SendCheckerTest, MembershipAndPermissionAreAskedOnlyWhenTheItemChecksVyn) {
  auto policy = PolicyOver({Item({{"id", "Checked"}, {"probability", "100"}}),
                            Item({{"id", "Free"}, {"probability", "100"}, {"checkVyn", "false"}})});
  EXPECT_EQ(policy->NeedToSend(u"Checked"), ozo::rcOk);
  EXPECT_EQ(checks_->MembershipCalls(), 1);
  EXPECT_EQ(checks_->PermissionCalls(), 1);
  EXPECT_EQ(checks_->LastPermissions(), (std::vector<uint32_t>{3}));

  // Only the permission is refused at first, so its reason shows. Then the membership is refused
  // as well and its reason takes over, because membership is asked before permission.
  checks_->SetPermitted(false);
  EXPECT_EQ(policy->NeedToSend(u"Checked"), ozo::rcFalse);
  checks_->SetMember(false);
  EXPECT_EQ(policy->NeedToSend(u"Checked"), ozo::rcFalse);
  EXPECT_EQ(checks_->PermissionCalls(), 2) << "a refused membership ends the checks";
  EXPECT_EQ(policy->NeedToSend(u"Free"), ozo::rcOk);
  // Three decisions of Checked asked for the membership; the one of Free added no call.
  EXPECT_EQ(checks_->MembershipCalls(), 3);
  Lines decisions = Decisions();
  EXPECT_EQ(decisions[1],
            "700 No need to send statistic: Checked reason: Statistics disabled by product");
  EXPECT_EQ(decisions[2],
            "700 No need to send statistic: Checked reason: User is not a member of VYN");
}

TEST_F(SendCheckerTest, TheFirstFailingCheckDecides) {
  checks_->SetMember(false);
  SetVariables({{"PCID", "AB"}});
  // Every check is set up to fail: the machine at 1.92 % is outside the share of 1 %, stream T
  // gets disabled, the membership is refused and the absent probability is 0. The reason therefore
  // shows which check comes first, and the zero membership calls show that the rest were not run.
  auto policy = PolicyOver(
      {Item({{"id", "S"}, {"usersPercent", "1000"}, {"name", "all fail"}, {"streamId", "T"}})},
      {Item({{"id", "T"}})});
  As<IVynPersistentStream>(policy)->DisableStream(u"T");
  EXPECT_EQ(policy->NeedToSend(u"S"), ozo::rcFalse);
  EXPECT_EQ(Decisions().back(),
            "700 No need to send statistic: S (all fail), reason: UserPercentCheck failed");
  EXPECT_EQ(checks_->MembershipCalls(), 0);
  policy.reset();
  // The draw was not reached: no counters for the statistic.
  for (const StatisticItemStorage& item : SavedCounters().items) {
    EXPECT_NE(item.id, u"S");
  }
}

TEST_F(SendCheckerTest, AmountPerWindowCountsReportsAndReopensAfterTheWindow) {
  auto policy = PolicyOver({Item({{"id", "W"},
                                  {"probability", "100"},
                                  {"amount", "3"},
                                  {"time", "24"},
                                  {"name", "window"}}),
                            Item({{"id", "NoHours"}, {"probability", "100"}, {"amount", "3"}})});
  auto updater = As<IVynSendInfoUpdater>(policy);
  // The first report opens the window at this time. The reports come at hours 0, 1 and 2, so the
  // count reaches the amount of 3 and the decision at hour 3 is refused. Later reports do not move
  // the start of the window.
  const uint64_t start = clock_.Now();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(policy->NeedToSend(u"W"), ozo::rcOk);
    EXPECT_EQ(updater->DataSent(u"W"), ozo::rcOk);
    clock_.Advance(kFileTimePerHour);
  }
  EXPECT_EQ(policy->NeedToSend(u"W"), ozo::rcFalse);
  EXPECT_EQ(Decisions().back(),
            "700 No need to send statistic: W (window), reason: AmountCheck failed");
  EXPECT_TRUE(Traced(700, "Statistic DataSent W"));

  clock_.Set(start + 24 * kFileTimePerHour);
  EXPECT_EQ(policy->NeedToSend(u"W"), ozo::rcFalse) << "the window includes its last instant";
  clock_.Set(start + 24 * kFileTimePerHour + 1);
  EXPECT_EQ(policy->NeedToSend(u"W"), ozo::rcOk);
  // The first report after the window opens a new one at the current time and sets the count back
  // to 1, as the saved item shows below.
  EXPECT_EQ(updater->DataSent(u"W"), ozo::rcOk);

  // The amount is 3, yet all five decisions pass: without hours the count starts again with each
  // report and stays at 1.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(policy->NeedToSend(u"NoHours"), ozo::rcOk);
    EXPECT_EQ(updater->DataSent(u"NoHours"), ozo::rcOk);
  }
  // A report is accepted and counted even for a statistic that the settings do not list. It has no
  // hours either, so two reports leave an amount of 1.
  EXPECT_EQ(updater->DataSent(u"Unlisted"), ozo::rcOk);
  EXPECT_EQ(updater->DataSent(u"Unlisted"), ozo::rcOk);
  // Both references have to go before the counters are read, as either one alone would keep the
  // policy alive.
  updater.reset();
  policy.reset();

  StatisticStorage saved = SavedCounters();
  ASSERT_EQ(saved.items.size(), 3u);
  EXPECT_EQ(saved.items[0].amount, 1u) << "a new window began";
  EXPECT_EQ(saved.items[0].time, start + 24 * kFileTimePerHour + 1);
  EXPECT_EQ(saved.items[1].amount, 1u) << "without hours every report begins a window";
  EXPECT_EQ(saved.items[2].id, u"Unlisted");
  EXPECT_EQ(saved.items[2].amount, 1u);
}

TEST_F(SendCheckerTest, AClockSetBackEndsTheWindow) {
  auto policy =
      PolicyOver({Item({{"id", "W"}, {"probability", "100"}, {"amount", "1"}, {"time", "24"}})});
  auto updater = As<IVynSendInfoUpdater>(policy);
  // One report fills the amount of 1, so the next decision is refused until the window ends.
  EXPECT_EQ(updater->DataSent(u"W"), ozo::rcOk);
  EXPECT_EQ(policy->NeedToSend(u"W"), ozo::rcFalse);
  // A time before the start of the window counts as outside it, even by a single unit. The next
  // report then opens a window at this earlier time, so the saved time goes backwards.
  clock_.Set(kStartTime - 1);
  EXPECT_EQ(policy->NeedToSend(u"W"), ozo::rcOk);
  EXPECT_EQ(updater->DataSent(u"W"), ozo::rcOk);
  updater.reset();
  policy.reset();
  StatisticStorage saved = SavedCounters();
  ASSERT_EQ(saved.items.size(), 1u);
  EXPECT_EQ(saved.items[0].time, kStartTime - 1);
  EXPECT_EQ(saved.items[0].amount, 1u);
}

// Membership that raises a standard exception, as a broken host service might.
class ThrowingMembership : public vyn::IVynMembershipCheck {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<vyn::IVynMembershipCheck, ozo::IObject, vyn::IVynMembershipCheck>>;
  ozo::ResultCode IsMember() override { throw std::runtime_error("membership went away"); }
};

TEST_F(SendCheckerTest, AStandardExceptionInTheChecksRefusesWithItsText) {
  // Registered before the policy is created, because the policy keeps the membership service it
  // finds during construction.
  locator()->Add<vyn::IVynMembershipCheck>(ozo::MakeHostObject<ThrowingMembership>());
  auto policy = PolicyOver({Item({{"id", "S"}, {"probability", "100"}, {"name", "n"}})});
  // The exception must not leave NeedToSend: it becomes a refusal that carries the exception text
  // as its reason. The direct membership query below returns an error code instead, which a caller
  // can tell from a plain "not a member".
  EXPECT_EQ(policy->NeedToSend(u"S"), ozo::rcFalse);
  EXPECT_EQ(Decisions().back(),
            "700 No need to send statistic: S (n), reason: Exception in PreSendCheck: membership "
            "went away");
  EXPECT_EQ(As<IVynPersistentStream>(policy)->MembershipCheck(u"S"), ozo::rcUnspecifiedError);
  EXPECT_TRUE(tracer()->Contains(
      "vynhlp\tSendChecker::MembershipCheck() std::exception membership went away"));
}

TEST_F(SendCheckerTest, ParametersAndServiceNamesComeFromTheItem) {
  auto policy =
      PolicyOver({Item({{"id", "P2PStorSend"}, {"params", "max=100;files=5"}, {"service", "P2PS"}}),
                  Item({{"id", "Plain"}})});
  auto info = As<IVynStatInfoProvider>(policy);
  // The marker text shows whether a call wrote to its output. A listed item without params
  // succeeds and clears the text, while an unlisted one leaves it alone.
  ozo::types::string_t text = "untouched";
  EXPECT_EQ(policy->GetParams(u"P2PStorSend", text), ozo::rcOk);
  EXPECT_EQ(text, "max=100;files=5");
  EXPECT_EQ(policy->GetParams(u"Plain", text), ozo::rcOk);
  EXPECT_EQ(text, "");
  text = "untouched";
  EXPECT_EQ(policy->GetParams(u"Missing", text), ozo::rcNotFound);
  EXPECT_EQ(text, "untouched");

  EXPECT_EQ(info->GetStatService(u"P2PStorSend", text), ozo::rcOk);
  EXPECT_EQ(text, "P2PS");
  // An item without a service and an unlisted statistic give the same answer, and both leave the
  // output as it was, so "P2PS" from the call before is still there.
  EXPECT_EQ(info->GetStatService(u"Plain", text), ozo::rcFalse);
  EXPECT_EQ(info->GetStatService(u"Missing", text), ozo::rcFalse);
  EXPECT_EQ(text, "P2PS");
}

TEST_F(SendCheckerTest, TheRouteOfAStatisticHoldsTheAnswersOfItsThreeQueries) {
  auto policy = PolicyOver(
      {Item({{"id", "Streamed"}, {"service", "P2PS"}, {"streamId", "Queue"}}),
       Item({{"id", "Free"}, {"checkVyn", "false"}, {"streamId", "Unlisted"}}),
       Item({{"id", "Checked"}, {"service", "S2"}}), Item({{"id", "Own"}, {"checkVyn", "false"}})},
      {Item({{"id", "Queue"}, {"sizeLimit", "64"}, {"overflowPolicy", "1"}, {"service", "Q"}}),
       Item({{"id", "Own"}, {"sizeLimit", "8"}})});
  auto info = As<IVynStatInfoProvider>(policy);
  auto streams = As<IVynPersistentStream>(policy);
  auto routes = As<IVynStatRoute>(policy);
  // The stream is disabled and the membership refused up front, so that the compared answers
  // differ from the defaults of a new route.
  ASSERT_EQ(streams->DisableStream(u"Queue"), ozo::rcOk);
  checks_->SetMember(false);
  // The ids cover a listed stream reached through streamId, an unlisted stream, a statistic
  // without any stream, one that is its own stream, and an unlisted statistic.
  for (const char16_t* id : {u"Streamed", u"Free", u"Checked", u"Own", u"Missing"}) {
    SCOPED_TRACE(ozo::ToUtf8(id));
    // New outputs for each id, so nothing left from the previous one can make the two sides agree.
    ozo::types::string_t service;
    StreamInfo stream;
    StatRoute route;
    // The call succeeds even for "Missing"; what went wrong is told by the three result fields of
    // the route.
    ASSERT_EQ(routes->GetStatRoute(id, route), ozo::rcOk);
    EXPECT_EQ(route.serviceResult, info->GetStatService(id, service));
    EXPECT_EQ(route.service, service);
    EXPECT_EQ(route.membershipResult, streams->MembershipCheck(id));
    EXPECT_EQ(route.streamResult, streams->GetStatStreamInfo(id, stream));
    EXPECT_EQ(route.stream.id, stream.id);
    EXPECT_EQ(route.stream.sizeLimit, stream.sizeLimit);
    EXPECT_EQ(route.stream.overflowPolicy, stream.overflowPolicy);
    EXPECT_EQ(route.stream.service, stream.service);
    EXPECT_EQ(route.stream.disabled, stream.disabled);
  }
  // The loop only shows that the route and the single queries agree. The fixed values from here on
  // also pin what they agree on.
  StatRoute streamed;
  ASSERT_EQ(routes->GetStatRoute(u"Streamed", streamed), ozo::rcOk);
  EXPECT_EQ(streamed.service, "P2PS");
  EXPECT_EQ(streamed.membershipResult, ozo::rcFalse);
  ASSERT_EQ(streamed.streamResult, ozo::rcOk);
  EXPECT_EQ(streamed.stream.sizeLimit, 64u);
  EXPECT_TRUE(streamed.stream.disabled);
  StatRoute own;
  ASSERT_EQ(routes->GetStatRoute(u"Own", own), ozo::rcOk);
  ASSERT_EQ(own.streamResult, ozo::rcOk) << "a statistic without streamId is its own stream";
  EXPECT_EQ(own.stream.sizeLimit, 8u);
  // The membership is still refused, but this item has checkVyn set to false and so passes without
  // being asked.
  EXPECT_EQ(own.membershipResult, ozo::rcOk);
}

TEST_F(SendCheckerTest, SendRestrictionsAreProbabilityWindowAndShare) {
  struct Case {
    XmlFields fields;
    ozo::ResultCode expected;
  };
  // rcOk means that restrictions exist. A probability other than 100 is one, even 150. A window
  // needs both an amount and hours above 0. A share restricts at 99999 but not at 100000, which is
  // everyone, nor at 100001, which is out of range.
  const Case cases[] = {
      {{{"probability", "100"}}, ozo::rcFalse},
      {{{"probability", "99"}}, ozo::rcOk},
      {{{"probability", "150"}}, ozo::rcOk},
      {{{"probability", "100"}, {"amount", "5"}, {"time", "0"}, {"usersPercent", "100000"}},
       ozo::rcFalse},
      {{{"probability", "100"}, {"amount", "5"}, {"time", "1"}}, ozo::rcOk},
      {{{"probability", "100"}, {"amount", "0"}, {"time", "1"}}, ozo::rcFalse},
      {{{"probability", "100"}, {"usersPercent", "99999"}}, ozo::rcOk},
      {{{"probability", "100"}, {"usersPercent", "100001"}}, ozo::rcFalse},
  };
  std::vector<std::string> items;
  for (size_t i = 0; i < std::size(cases); ++i) {
    XmlFields fields = cases[i].fields;
    // The index becomes the id, so the second loop can find the item of each case.
    fields.insert(fields.begin(), {"id", "S" + std::to_string(i)});
    items.push_back(Item(fields));
  }
  // The policy reference is a temporary; the interface reference taken from it keeps the object
  // alive for the queries.
  auto info = As<IVynStatInfoProvider>(PolicyOver(items));
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::u16string id = u"S" + ozo::FromUtf8(std::to_string(i));
    EXPECT_EQ(info->HasSendRestrictions(ozo::types::wstring_t(id.begin(), id.end())),
              cases[i].expected)
        << i;
  }
  // An unlisted statistic answers like one without restrictions, so this query cannot tell the two
  // apart.
  EXPECT_EQ(info->HasSendRestrictions(u"Missing"), ozo::rcFalse);
}

TEST_F(SendCheckerTest, StreamInfoComesFromTheStreamAndItsCounters) {
  auto policy = PolicyOver({Item({{"id", "Own"}}), Item({{"id", "Member"}, {"streamId", "Shared"}}),
                            Item({{"id", "Lonely"}, {"streamId", "Nowhere"}})},
                           {Item({{"id", "Own"},
                                  {"sizeLimit", "64"},
                                  {"overflowPolicy", "1"},
                                  {"service", "Q"},
                                  {"checkVyn", "true"}}),
                            Item({{"id", "Shared"}, {"overflowPolicy", "7"}})});
  auto streams = As<IVynPersistentStream>(policy);
  // One object takes the answers of all the calls below, so a field that a call left unset would
  // still show the value of the stream before. The overflow policy, for example, goes from 1 for
  // "Own" to 0 for "Shared".
  StreamInfo info;
  ASSERT_EQ(streams->GetStreamInfo(u"Own", info), ozo::rcOk);
  EXPECT_EQ(info.id, u"Own");
  EXPECT_EQ(info.sizeLimit, 64u);
  EXPECT_EQ(info.overflowPolicy, 1);
  EXPECT_EQ(info.service, "Q");
  EXPECT_TRUE(info.checkVyn);
  EXPECT_FALSE(info.disabled);

  ASSERT_EQ(streams->GetStatStreamInfo(u"Member", info), ozo::rcOk);
  EXPECT_EQ(info.id, u"Shared");
  EXPECT_EQ(info.overflowPolicy, 0) << "only 1 means disabling on overflow";
  EXPECT_FALSE(info.checkVyn);

  EXPECT_EQ(streams->DisableStream(u"Shared"), ozo::rcOk);
  ASSERT_EQ(streams->GetStatStreamInfo(u"Member", info), ozo::rcOk);
  EXPECT_TRUE(info.disabled);
  // The disabled flag belongs to the stream, so "Own" is unaffected by "Shared" and the flag set
  // by the previous call is cleared again.
  ASSERT_EQ(streams->GetStatStreamInfo(u"Own", info), ozo::rcOk);
  EXPECT_EQ(info.id, u"Own");
  EXPECT_FALSE(info.disabled);

  // Stream ids are compared with their case as well. The next two lines cover a statistic whose
  // stream is not listed and a statistic that is not listed itself.
  EXPECT_EQ(streams->GetStreamInfo(u"own", info), ozo::rcNotFound);
  EXPECT_EQ(streams->GetStatStreamInfo(u"Lonely", info), ozo::rcNotFound);
  EXPECT_EQ(streams->GetStatStreamInfo(u"Missing", info), ozo::rcNotFound);
}

TEST_F(SendCheckerTest, MembershipCheckFollowsTheItem) {
  // The check is on unless the item turns it off, so "Checked" needs no setting. Here "0" turns it
  // off, just as "false" does in other tests.
  auto policy = PolicyOver({Item({{"id", "Checked"}}), Item({{"id", "Free"}, {"checkVyn", "0"}})});
  auto streams = As<IVynPersistentStream>(policy);
  EXPECT_EQ(streams->MembershipCheck(u"Checked"), ozo::rcOk);
  checks_->SetMember(false);
  EXPECT_EQ(streams->MembershipCheck(u"Checked"), ozo::rcFalse);
  EXPECT_EQ(streams->MembershipCheck(u"Free"), ozo::rcOk);
  // Only the two queries of "Checked" reached the service; "Free" passed without a call.
  EXPECT_EQ(checks_->MembershipCalls(), 2);
  EXPECT_EQ(streams->MembershipCheck(u"Missing"), ozo::rcNotFound);
  locator()->Remove(vyn::IVynMembershipCheck::kId);
  // The kept service still answers; without one at construction membership always passes.
  EXPECT_EQ(streams->MembershipCheck(u"Checked"), ozo::rcFalse);
  policy.reset();
  // Reads the same settings file again, but now finds no membership service to keep.
  auto without = Create();
  EXPECT_EQ(As<IVynPersistentStream>(without)->MembershipCheck(u"Checked"), ozo::rcOk);
}

}  // namespace
}  // namespace vyn
