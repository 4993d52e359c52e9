/*
 * Runs StorageCatalog against real files in a temporary directory, through the reference host's
 * serializer and XML storage factory. A typical test loads a catalog, adds entries under a fixed
 * clock, saves, and then loads a second catalog or reads the raw file to see what reached the
 * disk. Failures show up as trace lines and as the catalog's changed flag, so the tests clear the
 * tracer just before the step they measure. The services must be registered on the locator before
 * a catalog is loaded, since LoadStorage looks them up there.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ozo/text.h"
#include "p2p_file_storage/storage_catalog.h"
#include "refhost/xml/host_storage_serializer.h"
#include "refhost/xml/host_xml_storage.h"
#include "tests/support/common/host_fixture.h"
#include "tests/support/common/temp_dir.h"
#include "tests/support/policy/policy_test_host.h"

namespace vyn {
namespace {

constexpr uint64_t kStart = 133000000000000000ull;
// Ten million ticks make one second, so a tick is 100 nanoseconds, the unit of a Windows FILETIME.
constexpr uint64_t kSecond = 10000000ull;

// Both ends of the digest are filled, so a round trip that loses the first or the last byte shows
// up. Digest(1) is 01, fourteen zero bytes and 3C; two digests differ in their first byte alone.
Md5 Digest(uint8_t first) {
  Md5 md5{};
  md5[0] = first;
  md5[15] = 0x3C;
  return md5;
}

// The reference host's serializer, whose Serialize answers a scripted failure while one is set.
class SwitchableSerializer : public ozo::IStorageSerializer {
 public:
  using Interfaces =
      ozo::Interfaces<ozo::Entry<ozo::IStorageSerializer, ozo::IObject, ozo::IStorageSerializer>>;

  // Serialize answers `failure` from now on; rcOk serializes again.
  void Fail(ozo::ResultCode failure) { failure_ = failure; }

  ozo::ResultCode GetRecordName(ozo::IStorageNode* node, ozo::types::string_t& name) override {
    return real_->GetRecordName(node, name);
  }
  ozo::ResultCode Serialize(ozo::IStorageNode* node, const ozo::SerObjRef* record,
                            const ozo::StructMetaInfo* meta) override {
    // A scripted failure returns before the real serializer is called, so this call puts nothing
    // into the node.
    return ozo::Failed(failure_) ? failure_.load() : real_->Serialize(node, record, meta);
  }
  ozo::ResultCode Validate(ozo::IStorageNode* node, const ozo::StructMetaInfo* meta) override {
    return real_->Validate(node, meta);
  }
  ozo::ResultCode Deserialize(ozo::IStorageNode* node, const ozo::SerObjRef* target,
                              const ozo::StructMetaInfo* meta) override {
    return real_->Deserialize(node, target, meta);
  }

 private:
  // Starts as rcOk, so calls pass through to the real serializer until a test scripts a failure.
  std::atomic<ozo::ResultCode> failure_{ozo::rcOk};
  const ozo::ref_ptr<ozo::IStorageSerializer> real_ =
      ozo::MakeHostObject<refhost::HostStorageSerializer>(nullptr, nullptr, nullptr);
};

// Registers the XML storage factory and the serializer in its constructor, so both are in place
// before a test body calls Load. GoogleTest builds a new fixture for each test, which gives every
// test its own directory and a clock that starts at kStart.
class StorageCatalogFileTest : public vyn_test::HostFixture {
 protected:
  StorageCatalogFileTest() {
    locator()->Add<ozo::IXmlStorageFactory>(ozo::MakeHostObject<refhost::HostXmlStorageFactory>());
    UseSerializer(ozo::MakeHostObject<refhost::HostStorageSerializer>(
        nullptr, ozo::ref_ptr<ozo::IAllocator>(allocator()), ozo::ref_ptr<ozo::ITracer>(tracer())));
  }

  // Tests call this again to swap the serializer and rely on the later registration being the one
  // that is found. The swap has to come before Load, because LoadStorage fetches the service.
  void UseSerializer(ozo::ref_ptr<ozo::IStorageSerializer> serializer) {
    locator()->Add<ozo::IStorageSerializer>(serializer);
  }

  // The cache directory text, ending with a separator.
  std::u16string Directory() const { return ozo::FromUtf8(dir_.path() + "/"); }
  std::string CatalogPath() const { return dir_.NarrowPath("p2p_meta.xml"); }
  // A save goes to this second path first and then takes the place of the catalog file. The tests
  // look here to see that a finished or failed save leaves no new file behind.
  std::string NewCatalogPath() const { return dir_.NarrowPath("p2p_meta.xml.new"); }

  // A catalog loaded from the cache directory.
  std::unique_ptr<StorageCatalog> Load() {
    auto catalog = std::make_unique<StorageCatalog>();
    // A failed load is not reported to the caller here; tests recognise it by the trace line and
    // the empty catalog.
    catalog->LoadStorage(locator(), ozo::ref_ptr<ozo::ITracer>(tracer()), Directory());
    return catalog;
  }

  void Add(StorageCatalog& catalog, uint8_t name, ElementType type, std::u16string_view text) {
    // Moving the clock before the addition gives successive entries distinct, rising times. Sizes
    // differ too: entry 2 is 1002 bytes long. These totals stay far below the size limit, so the
    // list of removed entries is not looked at.
    clock_.Advance(kSecond);
    std::vector<RemovedEntry> removed;
    catalog.AddToCatalog(Digest(name), 1000u + name, text, type, removed);
  }

  std::string ReadCatalogFile() const {
    // Binary mode keeps line ends as they are on disk, so texts can be compared byte for byte. A
    // missing file reads as an empty string.
    std::ifstream file(CatalogPath(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  void WriteCatalogFile(const std::string& text) const {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the catalog touches the file.
    std::ofstream(CatalogPath(), std::ios::binary | std::ios::trunc) << text;
  }

  // The texts of the module's level-`level` lines, without the module's prefix.
  std::vector<std::string> Messages(int32_t level) const {
    std::vector<std::string> messages;
    for (const std::string& line : tracer()->Texts(level)) {
      size_t end = line.find("] ");
      // rfind with position 0 tests for a prefix. A line such as "vynhlp\t[x] text" yields "text";
      // lines with another prefix or without "] " are skipped.
      if (line.rfind("vynhlp\t[", 0) == 0 && end != std::string::npos) {
        messages.push_back(line.substr(end + 2));
      }
    }
    return messages;
  }

  // Expected lines are built from the result code's own message, so the tests do not depend on its
  // wording.
  static std::string Message(ozo::ResultCode code) {
    return ozo::ToUtf8(ozo::GetResultCodeMessage(code));
  }

  vyn_test::TempDir dir_;
  vyn_test::FixedClock clock_{kStart};
};

void ExpectSameEntries(const std::vector<ElementInfo>& actual,
                       const std::vector<ElementInfo>& expected) {
  // A size mismatch ends this helper, which keeps the loop from indexing past the shorter list.
  // The calling test still goes on.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actual[i].md5, expected[i].md5);
    EXPECT_EQ(actual[i].fileSize, expected[i].fileSize);
    EXPECT_EQ(actual[i].fileTime, expected[i].fileTime);
    EXPECT_EQ(actual[i].objInfo, expected[i].objInfo);
    EXPECT_EQ(actual[i].type, expected[i].type);
  }
}

TEST_F(StorageCatalogFileTest, ASavedCatalogLoadsBackUnchanged) {
  auto catalog = Load();
  // The directory starts without a catalog file. That load is traced as an error, yet it leaves a
  // usable empty catalog.
  EXPECT_EQ(Messages(ozo::kTraceError),
            std::vector<std::string>{"Error creating ozo::IStorage in LoadStorage" +
                                     Message(ozo::rcPlatformFileNotFound)});
  EXPECT_TRUE(catalog->Snapshot().empty());
  Add(*catalog, 1, ElementType::Automatic, u"");
  // The text holds an accented letter, XML markup characters and a character that takes a
  // surrogate pair in UTF-16, so both escaping and encoding must survive the round trip.
  Add(*catalog, 2, ElementType::ConfirmWaiting, u"Caf\u00e9 <report> & \U0001F600");
  Add(*catalog, 3, ElementType::ConfirmOffered, u"third");
  catalog->SaveStorage();
  EXPECT_FALSE(catalog->catalogChanged());
  EXPECT_FALSE(std::filesystem::exists(NewCatalogPath()));

  // Drops the line of the first load, so the check below sees the second load alone.
  tracer()->Clear();
  auto loaded = Load();
  EXPECT_TRUE(tracer()->Lines().empty());
  ExpectSameEntries(loaded->Snapshot(), catalog->Snapshot());
  EXPECT_FALSE(loaded->catalogChanged());
  // Reading the catalog changes nothing.
  std::vector<Md5> offered;
  loaded->ListOffered(offered);
  EXPECT_EQ(offered, std::vector<Md5>{Digest(3)});
  EXPECT_TRUE(loaded->HasEntry(Digest(1)));
  EXPECT_FALSE(loaded->catalogChanged());
}

TEST_F(StorageCatalogFileTest, EntriesOutOfTimeOrderAreLoadedSorted) {
  auto catalog = Load();
  Add(*catalog, 1, ElementType::Automatic, u"");
  // The clock was set back between the two additions.
  clock_.Set(kStart - 100 * kSecond);
  // Entry 1 was stored at kStart + 1 s; this one gets kStart - 99 s and entry 3 gets kStart - 98
  // s. They are added in the order 1, 2, 3, while by time the order is 2, 3, 1.
  Add(*catalog, 2, ElementType::Automatic, u"");
  Add(*catalog, 3, ElementType::Automatic, u"");
  catalog->SaveStorage();

  std::vector<ElementInfo> entries = Load()->Snapshot();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].md5, Digest(2));
  EXPECT_EQ(entries[1].md5, Digest(3));
  EXPECT_EQ(entries[2].md5, Digest(1));
}

TEST_F(StorageCatalogFileTest, ADamagedCatalogFileLeavesTheCatalogEmpty) {
  struct Case {
    const char* what;
    std::string content;
    std::string line;
  };
  // The cases fail at successive stages: the text does not parse, the root element belongs to
  // another record, and a field's value cannot be converted. The first is traced as a storage
  // error, the other two as deserialization errors.
  const Case cases[] = {
      {"not XML", "p2p <<< damaged",
       "Error creating ozo::IStorage in LoadStorage" + Message(ozo::rcInvalidType)},
      {"another record", "<?xml version=\"1.0\"?>\n<StatisticStorage/>\n",
       "Can not deserialize persistent data in LoadStorage" + Message(ozo::rcNotMatched)},
      {"a value that is not of its field's type",
       "<MetaInfoType><elems><item><md5>zz</md5><type>0</type></item></elems></MetaInfoType>",
       "Can not deserialize persistent data in LoadStorage" + Message(ozo::rcInvalidType)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteCatalogFile(c.content);
    tracer()->Clear();
    auto catalog = Load();
    EXPECT_EQ(Messages(ozo::kTraceError), std::vector<std::string>{c.line});
    EXPECT_TRUE(catalog->Snapshot().empty());
    EXPECT_FALSE(catalog->catalogChanged());
    // The file stays as it is until the catalog changes.
    catalog->SaveStorage();
    EXPECT_EQ(ReadCatalogFile(), c.content);
    // The addition marks the catalog as changed, so this save replaces the damaged text. The next
    // load then finds entry 9 alone.
    Add(*catalog, 9, ElementType::Automatic, u"");
    catalog->SaveStorage();
    EXPECT_EQ(Load()->Snapshot().size(), 1u);
  }
}

TEST_F(StorageCatalogFileTest, EntriesOfUnknownTypeAreDroppedAtLoad) {
  auto catalog = Load();
  Add(*catalog, 1, ElementType::Automatic, u"");
  // AddToCatalog accepts the out-of-range value and the save writes it; the filtering happens at
  // load.
  Add(*catalog, 2, static_cast<ElementType>(7), u"");
  Add(*catalog, 3, ElementType::ConfirmOffered, u"");
  catalog->SaveStorage();

  tracer()->Clear();
  auto loaded = Load();
  EXPECT_EQ(Messages(ozo::kTraceError),
            std::vector<std::string>{"Dropped 1 catalog entries of unknown type in LoadStorage"});
  std::vector<ElementInfo> entries = loaded->Snapshot();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].md5, Digest(1));
  EXPECT_EQ(entries[1].md5, Digest(3));
  // The next save writes the catalog without them.
  EXPECT_TRUE(loaded->catalogChanged());
  loaded->SaveStorage();
  tracer()->Clear();
  EXPECT_EQ(Load()->Snapshot().size(), 2u);
  EXPECT_TRUE(tracer()->Lines().empty());
}

TEST_F(StorageCatalogFileTest, ASaveWithoutChangesWritesNothing) {
  auto catalog = Load();
  Add(*catalog, 1, ElementType::Automatic, u"");
  catalog->SaveStorage();
  // Foreign text stands in for the catalog file. Any write would replace it, so finding it intact
  // proves that the save did nothing.
  WriteCatalogFile("left alone");
  catalog->SaveStorage();
  EXPECT_EQ(ReadCatalogFile(), "left alone");
  EXPECT_TRUE(catalog->FindEntry(Digest(1)).has_value());
  catalog->SaveStorage();
  EXPECT_EQ(ReadCatalogFile(), "left alone");
}

TEST_F(StorageCatalogFileTest, AFailedSaveKeepsTheSavedCatalogAndTheChange) {
  // Registered before the first Load of each case, so the catalogs under test use the switchable
  // serializer.
  auto serializer = ozo::MakeHostObject<SwitchableSerializer>();
  UseSerializer(serializer);
  struct Case {
    const char* what;
    // Breaks the next save and returns its expected level-300 line.
    std::function<std::string()> breakSave;
    std::function<void()> mend;
  };
  const Case cases[] = {
      {"the new file cannot be created",
       [&] {
         // A directory at the new file's path makes creating that file fail, while the catalog
         // file itself stays untouched.
         std::filesystem::create_directory(NewCatalogPath());
         return "Error creating ozo::IStorage " + Message(ozo::rcAccessDenied);
       },
       [&] { std::filesystem::remove(NewCatalogPath()); }},
      {"the serializer fails",
       [&] {
         serializer->Fail(ozo::rcOutOfMemory);
         return "Can not serialize persistent data " + Message(ozo::rcOutOfMemory);
       },
       [&] { serializer->Fail(ozo::rcOk); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without a catalog file, so the entries of the previous case are not loaded
    // again.
    std::filesystem::remove(CatalogPath());
    {
      auto first = Load();
      Add(*first, 1, ElementType::Automatic, u"");
      Add(*first, 2, ElementType::ConfirmOffered, u"");
      first->SaveStorage();
    }
    const std::string saved = ReadCatalogFile();
    auto catalog = Load();
    ASSERT_EQ(catalog->Snapshot().size(), 2u);
    // This third entry is the pending change that the failed save must neither lose nor write.
    Add(*catalog, 3, ElementType::ConfirmWaiting, u"");

    std::string line = c.breakSave();
    tracer()->Clear();
    catalog->SaveStorage();
    EXPECT_EQ(Messages(ozo::kTraceError), std::vector<std::string>{line});
    EXPECT_EQ(ReadCatalogFile(), saved);
    EXPECT_TRUE(catalog->catalogChanged());
    // Asks for a regular file instead of mere existence, because in the first case the test's own
    // directory still stands at this path.
    EXPECT_FALSE(std::filesystem::is_regular_file(NewCatalogPath()));

    // The next save writes the change, without waiting for another one.
    c.mend();
    tracer()->Clear();
    catalog->SaveStorage();
    EXPECT_TRUE(tracer()->Lines().empty());
    EXPECT_FALSE(catalog->catalogChanged());
    ExpectSameEntries(Load()->Snapshot(), catalog->Snapshot());
  }
}

TEST_F(StorageCatalogFileTest, AFailedReplaceKeepsTheChange) {
  auto catalog = Load();
  Add(*catalog, 1, ElementType::Automatic, u"");
  // A folder in the catalog file's place cannot be replaced by a file.
  std::filesystem::create_directories(CatalogPath() + "/inside");
  // The folder holds another folder, so it is not empty and cannot give way to the new file.
  // Clearing the trace leaves only what the save reports.
  tracer()->Clear();
  catalog->SaveStorage();
  std::vector<std::string> lines = Messages(ozo::kTraceError);
  ASSERT_EQ(lines.size(), 1u);
  // Compares just the start of the line; the text after it is left open.
  EXPECT_EQ(lines[0].rfind("Can not replace the catalog file ", 0), 0u) << lines[0];
  EXPECT_TRUE(catalog->catalogChanged());
  EXPECT_FALSE(std::filesystem::exists(NewCatalogPath()));
}

TEST_F(StorageCatalogFileTest, MissingServicesAreTracedAndNothingIsSaved) {
  // The test locator answers rcNotFound for a service it does not offer.
  locator()->Remove(ozo::IStorageSerializer::kId);
  auto catalog = Load();
  // A missing serializer is traced at the detail level, unlike the missing storage factory further
  // down, which is traced as an error.
  EXPECT_EQ(Messages(ozo::kTraceDetail),
            std::vector<std::string>{"Error creating ozo::IStorageSerializer in LoadStorage" +
                                     Message(ozo::rcNotFound)});
  Add(*catalog, 1, ElementType::Automatic, u"");
  catalog->SaveStorage();
  EXPECT_FALSE(std::filesystem::exists(CatalogPath()));

  // Puts the serializer back and takes the factory away, so the second half fails at the other
  // service.
  UseSerializer(ozo::MakeHostObject<refhost::HostStorageSerializer>(nullptr, nullptr, nullptr));
  locator()->Remove(ozo::IXmlStorageFactory::kId);
  tracer()->Clear();
  catalog = Load();
  EXPECT_EQ(Messages(ozo::kTraceError),
            std::vector<std::string>{"Error creating ozo::IStorage in LoadStorage" +
                                     Message(ozo::rcNotFound)});
  Add(*catalog, 1, ElementType::Automatic, u"");
  tracer()->Clear();
  catalog->SaveStorage();
  // The load reported rcNotFound for the same missing factory, whereas the save reports
  // rcInterfaceNotSupported.
  EXPECT_EQ(Messages(ozo::kTraceError),
            std::vector<std::string>{"Error creating ozo::IStorage " +
                                     Message(ozo::rcInterfaceNotSupported)});
  EXPECT_TRUE(catalog->catalogChanged());
  EXPECT_FALSE(std::filesystem::exists(CatalogPath()));
}

}  // namespace
}  // namespace vyn
