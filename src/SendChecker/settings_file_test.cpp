// Reading the settings file: the order of attempts with their trace lines, the file names,
// the named lock around the first read, and bad files.
#include "SendChecker/settings_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "SendChecker/send_checker.h"
#include "host/named_lock_factory.h"
#include "host/packed_io_factory.h"
#include "host/xml_storage_factory.h"
#include "ozo/module_lock.h"
#include "ozo/record_registry.h"
#include "ozo/text.h"
#include "tests/support/policy/policy_test_host.h"

namespace vyn {
namespace {

using Lines = std::vector<std::string>;
using vyn_test::Item;
using vyn_test::Settings;
using vyn_test::XmlFields;

// The tests reach the reader in two ways: Read() calls ReadSettingsFile directly and shows the
// record, while Create() goes through the construction of a policy and shows its answers. The two
// prepared texts differ only in their id, so the id that is accepted tells which file was used.
class SettingsFileTest : public vyn_test::PolicyHostFixture {
 protected:
  // Reads the settings of the data folder as the policy does.
  bool Read(StatisticSettings& settings) {
    return ReadSettingsFile(locator(), ozo::ref_ptr<ozo::ITracer>(tracer()), data_.Path(""),
                            settings);
  }
  // Registers a second block under the settings' type id, then reads: true when the read
  // failed with the line about the descriptor.
  bool ReadWithoutDescriptor() {
    // Static, because the registry is handed its address and the block must outlive this call. Its
    // descriptor is null.
    static const ozo::StructMetaInfo duplicate{ozo::kRecordTypeId<StatisticSettings>,
                                               "StatisticSettings", 0, nullptr, nullptr};
    ozo::RegisterRecordMeta(&duplicate);
    StatisticSettings settings;
    // The read has to come first: it writes the trace line that is then compared, and && skips the
    // comparison when the read succeeds.
    return !Read(settings) &&
           Messages("settings_file.cpp").back() == "300 No SerObjDescriptor for StatisticSettings";
  }
  std::string UsePath() const { return "700 SendChecker::Deserialize use path: " + DataFolder(); }

  // Probability 100 passes every draw, so a refusal means that the id is not in the record.
  const std::string packed_ = Settings({Item({{"id", "Packed"}, {"probability", "100"}})});
  const std::string plain_ = Settings({Item({{"id", "Plain"}, {"probability", "100"}})});
};

TEST_F(SettingsFileTest, OnlyThePlainFileFallsBackAfterTheFailedPackedOpen) {
  WritePlainSettings(plain_);
  auto policy = Create();
  EXPECT_EQ(policy->NeedToSend(u"Plain"), ozo::rcOk);
  // Each expected line starts with its trace level, 700 for kTraceDetail and 300 for kTraceError.
  // Comparing the whole list also proves that nothing else was traced in between.
  EXPECT_EQ(Messages("settings_file.cpp"),
            (Lines{UsePath(), "700 Try to read settings from: vyn_helper.xms",
                   "300 ozo::CreateIOFromFile failed. Result: 80010102",
                   "700 Try to read settings from: vyn_helper.xml"}));
  EXPECT_TRUE(Traced(300, "SendChecker::LoadSettings called"));
}

TEST_F(SettingsFileTest, APackedFileIsPreferredToThePlainOne) {
  WritePackedSettings(packed_);
  WritePlainSettings(plain_);
  auto policy = Create();
  EXPECT_EQ(policy->NeedToSend(u"Packed"), ozo::rcOk);
  // Plain is refused although its file exists, so the two files are not merged.
  EXPECT_EQ(policy->NeedToSend(u"Plain"), ozo::rcFalse);
  // No second "Try to read" line: the plain file is not even attempted.
  EXPECT_EQ(Messages("settings_file.cpp"),
            (Lines{UsePath(), "700 Try to read settings from: vyn_helper.xms"}));
}

TEST_F(SettingsFileTest, ABrokenPackedFileFallsBackToThePlainOneWithItsReason) {
  enum class Kind { kRaw, kPacked, kTruncated };
  struct Case {
    const char* what;
    Kind kind;
    std::string bytes;
    const char* line;
  };
  // The first two cases fail while unpacking, with different codes, and the third unpacks but
  // fails as XML. All three must end at the plain file.
  const Case cases[] = {
      {"not gzip", Kind::kRaw, "plain text, not packed",
       "300 CreateUnsqueezedIo failed. Result: 8000005a"},
      {"truncated gzip", Kind::kTruncated, packed_,
       "300 CreateUnsqueezedIo failed. Result: 80000069"},
      {"packed non-XML", Kind::kPacked, "this is no XML document",
       "300 CreateXmlStorageFromIO. Result: 8000005d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The list below is compared as a whole, so the lines of the previous case must be gone.
    tracer()->Clear();
    // Raw bytes go to disk as they are; the other kinds are packed first.
    if (c.kind == Kind::kRaw) {
      WriteDataFile("vyn_helper.xms", c.bytes);
    } else {
      WritePackedSettings(c.bytes);
    }
    if (c.kind == Kind::kTruncated) {
      // Cut after packing. Twelve bytes keep the fixed ten-byte gzip header, so the file is still
      // recognized as gzip and fails for its missing data, not for its format.
      std::filesystem::resize_file(data_.NarrowPath("vyn_helper.xms"), 12);
    }
    WritePlainSettings(plain_);
    auto policy = Create();
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->NeedToSend(u"Plain"), ozo::rcOk);
    EXPECT_EQ(Messages("settings_file.cpp"),
              (Lines{UsePath(), "700 Try to read settings from: vyn_helper.xms", c.line,
                     "700 Try to read settings from: vyn_helper.xml"}));
  }
}

TEST_F(SettingsFileTest, NeitherFileMeansNoPolicyObject) {
  ozo::ref_ptr<IVynCheckerEx> policy;
  // The caller gets a code and a null pointer instead of a policy without settings; the reason is
  // found only in the trace.
  EXPECT_EQ(Create(policy), ozo::rcUnspecifiedError);
  EXPECT_FALSE(policy);
  EXPECT_EQ(Messages("settings_file.cpp").back(), "300 CreateXmlStorageFromFile. Result: 80010102");
  EXPECT_TRUE(Traced(300, "Can not construct SendChecker: cannot deserialize settings"));
  EXPECT_TRUE(tracer()->Contains("Failed to construct object; result = 8000004b"));
  // The failed construction must give back its count on the module, or the module would seem in
  // use for good.
  EXPECT_EQ(ozo::ModuleLockCount().load(), 0);
}

TEST_F(SettingsFileTest, FileNamesComeFromTheEnvironmentOrTheirDefaults) {
  SetVariables({{"VynHlpPackedFileName", "custom.xms"}, {"VynHlpFileName", "custom.xml"}});
  // Serves as a decoy: if the default name were read, the policy would know Packed and refuse
  // Plain.
  WritePlainSettings(packed_);  // under the default name: not read
  WritePlainSettings(plain_, "custom.xml");
  auto policy = Create();
  EXPECT_EQ(policy->NeedToSend(u"Plain"), ozo::rcOk);
  EXPECT_EQ(Messages("settings_file.cpp"),
            (Lines{UsePath(), "700 Try to read settings from: custom.xms",
                   "300 ozo::CreateIOFromFile failed. Result: 80010102",
                   "700 Try to read settings from: custom.xml"}));

  auto environment = ozo::QueryService<ozo::IEnvironment>(locator());
  EXPECT_EQ(PackedSettingsFileName(environment.get()), u"custom.xms");
  // With the variables gone, their names expand to themselves and the defaults apply again. The
  // null environment further down takes the same fallback without any expansion.
  SetVariables({});
  environment = ozo::QueryService<ozo::IEnvironment>(locator());
  EXPECT_EQ(PackedSettingsFileName(environment.get()), u"vyn_helper.xms");
  EXPECT_EQ(PlainSettingsFileName(environment.get()), u"vyn_helper.xml");
  EXPECT_EQ(PackedSettingsFileName(nullptr), u"vyn_helper.xms");
  EXPECT_EQ(SettingsDataFolder(locator()), ozo::FromUtf8(DataFolder()));
}

TEST_F(SettingsFileTest, WithoutEnvironmentTheDefaultNamesAreReadRelativeToTheProcess) {
  WritePlainSettings(plain_);
  // Without this service Create() cannot expand the data folder and passes an empty one, so its
  // file is looked up in the working directory. Read() still passes the folder itself and loses
  // only the configured file names.
  locator()->Remove(ozo::IEnvironment::kId);
  std::filesystem::path previous = std::filesystem::current_path();
  // The working directory belongs to the whole process. The results are kept in locals and checked
  // only after it is restored, so a failed check cannot leave later tests in this folder.
  std::filesystem::current_path(data_.path());
  StatisticSettings settings;
  bool read = Read(settings);
  ozo::ref_ptr<IVynCheckerEx> policy;
  ozo::ResultCode created = Create(policy);
  policy.reset();
  std::filesystem::current_path(previous);

  EXPECT_TRUE(read);
  EXPECT_EQ(created, ozo::rcOk);
  EXPECT_EQ(SettingsDataFolder(locator()), u"");
  EXPECT_TRUE(Traced(300, "ozo::IEnvironment interface is not available"));
  EXPECT_TRUE(Traced(700, "SendChecker::Deserialize use path: "));
  EXPECT_TRUE(Traced(700, "Try to read settings from: vyn_helper.xml"));
}

TEST_F(SettingsFileTest, MissingHostServicesEndOrShortenTheRead) {
  WritePackedSettings(packed_);
  WritePlainSettings(plain_);
  StatisticSettings settings;

  // The services are removed one after another and stay removed, so the steps build on each other.
  // Without the unpacker the packed file is passed over, although it exists, and the read still
  // succeeds.
  locator()->Remove(packed_io::IPackedIOFactory::kId);
  // Fatal, as is the size check, because items[0] is used next.
  ASSERT_TRUE(Read(settings));
  ASSERT_EQ(settings.items.size(), 1u);
  EXPECT_EQ(settings.items[0].id, u"Plain");
  EXPECT_EQ(Messages("settings_file.cpp"),
            (Lines{UsePath(), "700 Try to read settings from: vyn_helper.xms",
                   "300 packed_io::IPackedIOFactory interface is not supported",
                   "700 Try to read settings from: vyn_helper.xml"}));

  tracer()->Clear();
  // The serializer is needed only after a file has been opened, so its absence shows as the last
  // line of an otherwise normal read.
  locator()->Remove(ozo::IStorageSerializer::kId);
  // Emptied, so that any item found after the failed read would have come from it.
  settings = {};
  EXPECT_FALSE(Read(settings));
  EXPECT_TRUE(settings.items.empty());
  EXPECT_EQ(Messages("settings_file.cpp").back(),
            "300 ozo::IStorageSerializer interface is not available");

  tracer()->Clear();
  locator()->Remove(ozo::IXmlStorageFactory::kId);
  EXPECT_FALSE(Read(settings));
  // The factory is asked for before any file name is formed, hence no "Try to read" line.
  EXPECT_EQ(Messages("settings_file.cpp"),
            (Lines{UsePath(), "300 ozo::IXmlStorageFactory interface is not available"}));
}

TEST_F(SettingsFileTest, BadFilesAreRefusedWithTheirCodeAndDefaultsFillMissingFields) {
  struct Case {
    const char* what;
    std::string text;
    const char* line;  // the last line of the read, or null when it succeeds
  };
  // Bad XML fails while the file is opened; wrong content fails later, in Deserialize. A number
  // out of range has another code than text that is no number: 65536 is one more than the 65535
  // accepted for probability further down. An empty list and a missing list both count as a
  // successful read.
  const Case cases[] = {
      {"broken XML", "<StatisticSettings><items><item>",
       "300 CreateXmlStorageFromFile. Result: 8000005d"},
      {"empty file", "", "300 CreateXmlStorageFromFile. Result: 8000005d"},
      {"another record", "<StatisticStorage/>",
       "300 ozo::IStorageSerializer::Deserialize failed. Result: 8000004a"},
      {"text for a number", Settings({Item({{"id", "S"}, {"probability", "lots"}})}),
       "300 ozo::IStorageSerializer::Deserialize failed. Result: 8000005d"},
      {"number too large", Settings({Item({{"id", "S"}, {"probability", "65536"}})}),
       "300 ozo::IStorageSerializer::Deserialize failed. Result: 80000065"},
      {"huge number", Settings({Item({{"id", "S"}, {"amount", "99999999999999999999999"}})}),
       "300 ozo::IStorageSerializer::Deserialize failed. Result: 80000065"},
      {"text for a boolean", Settings({Item({{"id", "S"}, {"checkVyn", "maybe"}})}),
       "300 ozo::IStorageSerializer::Deserialize failed. Result: 8000005d"},
      {"largest numbers",
       Settings({Item({{"id", "S"},
                       {"probability", "65535"},
                       {"amount", "4294967295"},
                       {"time", "4294967295"},
                       {"usersPercent", "4294967295"}})}),
       nullptr},
      {"empty items", Settings({}), nullptr},
      {"no sequences at all", "<StatisticSettings/>", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tracer()->Clear();
    WritePlainSettings(c.text);
    StatisticSettings settings;
    // Three items are put in beforehand. A failed read must leave all three, while a successful
    // one replaces them, here with one item or none.
    settings.items.resize(3);
    bool read = Read(settings);
    EXPECT_EQ(read, c.line == nullptr);
    if (c.line != nullptr) {
      EXPECT_EQ(Messages("settings_file.cpp").back(), c.line);
      EXPECT_EQ(settings.items.size(), 3u) << "a failed read must not touch the target";
    } else {
      EXPECT_LE(settings.items.size(), 1u);
    }
  }
}

TEST_F(SettingsFileTest, AnItemWithOnlyAnIdHasTheDefaults) {
  // The second argument fills the stream items, whose default for checkVyn is the opposite of the
  // one for ordinary items.
  WritePlainSettings(Settings({Item({{"id", "Bare"}})}, {Item({{"id", "Stream"}})}));
  StatisticSettings settings;
  ASSERT_TRUE(Read(settings));
  ASSERT_EQ(settings.items.size(), 1u);
  const StatisticItem& item = settings.items[0];
  EXPECT_EQ(item.probability, 0);
  EXPECT_TRUE(item.checkVyn);
  EXPECT_EQ(item.amount, 0u);
  EXPECT_EQ(item.usersPercent, 0u);
  EXPECT_TRUE(item.service.empty());
  ASSERT_EQ(settings.streamItems.size(), 1u);
  EXPECT_FALSE(settings.streamItems[0].checkVyn);
  EXPECT_EQ(settings.streamItems[0].sizeLimit, 0u);

  // Such an item never passes the draw.
  auto policy = Create();
  // The default usersPercent of 0 means no rule, so the item gets as far as the draw. There the
  // default probability of 0 refuses it, because no draw mod 100 is below 0; the traced reason
  // confirms which check it was.
  EXPECT_EQ(policy->NeedToSend(u"Bare"), ozo::rcFalse);
  EXPECT_TRUE(Traced(700, "No need to send statistic: Bare reason: ProbabilityCheck failed"));
}

// The child ends through std::_Exit, which runs no destructors or exit handlers, so it reports its
// result in the exit code without tearing down the fixture it shares with the parent.
TEST_F(SettingsFileTest, NoDescriptorRegisteredMeansNoRead) {
  // The file itself is good, so the refusal can only come from the registry.
  WritePlainSettings(plain_);
  // A second block under the same type id makes the id unknown to the registry for good, so
  // this runs in a child process.
  EXPECT_EXIT(std::_Exit(ReadWithoutDescriptor() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// Records the order of the named lock's use and of the read it guards.
class JournalLock : public ozo::INamedLockFactory, public ozo::INamedLock {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::INamedLockFactory, ozo::IObject, ozo::INamedLockFactory>,
                      ozo::Entry<ozo::INamedLock, ozo::INamedLock>>;

  // `acquire_answer` is what Acquire() returns, which lets a test play a lock that is granted or
  // one that is refused.
  JournalLock(vyn_test::RecordingTracer* tracer, ozo::ResultCode acquire_answer)
      : tracer_(tracer), acquire_answer_(acquire_answer) {}

  // One object plays both the factory and the lock, so the same journal shows opening, acquiring
  // and releasing in order.
  ozo::ResultCode OpenNamedLock(const char16_t* name, ozo::INamedLock** out) override {
    journal.push_back("open " + ozo::ToUtf8(name));
    *out = this;
    // Counts the reference handed out through `out`, which the caller will release. The cast picks
    // one base, since both interfaces bring an AddRef.
    static_cast<ozo::INamedLockFactory*>(this)->AddRef();
    return ozo::rcOk;
  }
  ozo::ResultCode GetName(ozo::types::wstring_t& name) override {
    name = u"VYN";
    return ozo::rcOk;
  }
  ozo::ResultCode Acquire() override {
    // The entry records whether the read had begun by then, which is how the journal shows that
    // the lock was taken before the read and released after it started.
    journal.push_back(Read() ? "acquire after the read" : "acquire");
    return acquire_answer_;
  }
  // Acquire() is the only way to take this lock, so a policy that used another call would leave no
  // acquire entry.
  ozo::ResultCode TryAcquire() override { return ozo::rcNotImplemented; }
  ozo::ResultCode AcquireFor(uint32_t) override { return ozo::rcNotImplemented; }
  ozo::ResultCode ReleaseLock() override {
    journal.push_back(Read() ? "release after the read" : "release");
    return ozo::rcOk;
  }

  std::vector<std::string> journal;

 private:
  // Judged by the trace line written just before the plain file is opened. It therefore works only
  // for tests that store a plain file under the default name and do not clear the trace.
  bool Read() const { return tracer_->Contains("Try to read settings from: vyn_helper.xml"); }

  // Not counted: the tracer belongs to the fixture and must outlive this object.
  vyn_test::RecordingTracer* tracer_;
  ozo::ResultCode acquire_answer_;
};

TEST_F(SettingsFileTest, TheFirstReadHoldsTheNamedLockAndTheReReadDoesNot) {
  WritePlainSettings(plain_);
  auto lock = ozo::MakeHostObject<JournalLock>(tracer(), ozo::rcOk);
  locator()->Add<ozo::INamedLockFactory>(static_cast<ozo::INamedLockFactory*>(lock.get()));
  auto policy = Create();
  EXPECT_EQ(lock->journal, (Lines{"open VYN", "acquire", "release after the read"}));

  updater::UpdateInfo update;
  update.component = u"VYN";
  update.files.resize(1);
  update.files[0].filename = u"vyn_helper.xms";
  // Delivered straight to the policy, since only the effect on the lock matters here.
  EXPECT_EQ(As<updater::IUpdateEvents>(policy)->OnUpdate(update), ozo::rcOk);
  EXPECT_TRUE(Traced(700, "SendChecker begins reloading config file"));
  // Still the three entries of the construction. The trace check before it is needed to show that
  // a re-read really began; otherwise an ignored update would pass as well.
  EXPECT_EQ(lock->journal.size(), 3u);
  policy.reset();
}

TEST_F(SettingsFileTest, TheReadGoesOnWithoutTheNamedLock) {
  WritePlainSettings(plain_);
  // The lock is opened but not granted. The policy must still be built, and the journal must end
  // without a release, because a lock that was not obtained must not be given back.
  auto refused = ozo::MakeHostObject<JournalLock>(tracer(), ozo::rcOperationTimeout);
  locator()->Add<ozo::INamedLockFactory>(static_cast<ozo::INamedLockFactory*>(refused.get()));
  EXPECT_TRUE(Create());
  EXPECT_EQ(refused->journal, (Lines{"open VYN", "acquire"}));

  // Now there is no factory to ask, and construction must succeed all the same.
  locator()->Remove(ozo::INamedLockFactory::kId);
  EXPECT_TRUE(Create());

  // With the host's named locks the lock is free again after construction.
  locator()->Add<ozo::INamedLockFactory>(
      ozo::QueryService<ozo::INamedLockFactory>(host_.locator()));
  auto policy = Create();
  auto factory = ozo::QueryService<ozo::INamedLockFactory>(locator());
  ozo::ref_ptr<ozo::INamedLock> vyn_lock;
  ASSERT_EQ(factory->OpenNamedLock(u"VYN", vyn_lock.put()), ozo::rcOk);
  // The policy is still alive here, so a free lock means that construction released it and not the
  // policy's destruction.
  EXPECT_EQ(vyn_lock->TryAcquire(), ozo::rcOk);
  vyn_lock->ReleaseLock();
}

}  // namespace
}  // namespace vyn
