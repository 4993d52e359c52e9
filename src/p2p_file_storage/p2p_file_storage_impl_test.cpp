// The storage object: its interfaces, construction with its limits, accepting and storing files
// with the send checker's verdicts, eviction, removal and concurrent stores of one content.
#include "p2p_file_storage/p2p_file_storage_impl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <barrier>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "module/class_table.h"
#include "ozo/hex_text.h"
#include "ozo/text.h"
#include "refhost/config/host_environment.h"
#include "tests/support/p2p_storage/storage_test_host.h"
#include "vyn/class_ids.h"

namespace vyn {
namespace {

using Lines = std::vector<std::string>;

// Tests look at the storage from outside: through its trace lines, the events it publishes, the
// requests its checker receives, the files in the cache folder and the catalog it saves. The
// helpers here add the storage's own trace lines and the catalog as written on release.
class P2PFileStorageTest : public vyn_test::StorageHostFixture {
 protected:
  // The lines of the storage object's own source, without their prefix.
  Lines StorageLines() const { return Messages("p2p_file_storage_impl.cpp"); }

  // The entries the storage writes when it is released.
  std::vector<ElementInfo> EntriesAfterRelease(ozo::ref_ptr<IP2PStorageControl>& storage) {
    // The catalog is saved when the last reference goes, so views obtained through View must be
    // dropped before this call.
    storage.reset();
    return SavedCatalog();
  }

  // The view holds its own reference and keeps the storage alive as long as it exists.
  template <class I>
  static ozo::ref_ptr<I> View(const ozo::ref_ptr<IP2PStorageControl>& storage) {
    ozo::ref_ptr<I> view;
    EXPECT_EQ(storage.As(view), ozo::rcOk);
    return view;
  }
};

std::string Bytes(size_t size, char fill = 'x') {
  return std::string(size, fill);
}

// Masks out the file type and keeps the nine permission bits, so the result compares directly with
// 0700 or 0600.
uint32_t Permissions(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST_F(P2PFileStorageTest, TheClassTableHandsOutTheStorageWithItsFourInterfacesOnOneObject) {
  ozo::IObjectFactory* factory = FindClassFactory(kP2PFileStorageImplClassId);
  ASSERT_NE(factory, nullptr);
  ozo::ref_ptr<ozo::IObject> object;
  ASSERT_EQ(factory->CreateInstance(locator(), 0, object.put_void()), ozo::rcOk);
  void* identity = nullptr;
  ASSERT_EQ(object->QueryInterface(IPersistentP2PSender::kId, &identity), ozo::rcOk);
  // The storage inherits several interfaces, each with its own base pointer. Asking for the first
  // one must give the same pointer that CreateInstance handed out.
  EXPECT_EQ(identity, object.get());
  // QueryInterface adds a reference on success, so each pointer obtained this way is released by
  // hand.
  static_cast<ozo::IObject*>(identity)->Release();
  for (ozo::InterfaceId id :
       {IPersistentP2PFileWithInfoSender::kId, IPersistentConfirmedAskUserObjectManager::kId,
        IP2PStorageControl::kId}) {
    void* view = nullptr;
    ASSERT_EQ(object->QueryInterface(id, &view), ozo::rcOk) << std::hex << id;
    void* back = nullptr;
    // Interface id 0 asks for the object's identity, which must be the same pointer whichever
    // interface the question goes through.
    ASSERT_EQ(static_cast<ozo::IObject*>(view)->QueryInterface(0, &back), ozo::rcOk);
    EXPECT_EQ(back, object.get());
    static_cast<ozo::IObject*>(back)->Release();
    static_cast<ozo::IObject*>(view)->Release();
  }
  // An interface the storage only consumes is not offered by it.
  void* none = nullptr;
  EXPECT_EQ(object->QueryInterface(IVynChecker::kId, &none), ozo::rcInterfaceNotSupported);
}

TEST_F(P2PFileStorageTest, ConstructionMakesAnOwnerOnlyFolderAndTracesDefaultsAndMissingServices) {
  // These are the two optional services: creation must succeed without them and leave one trace
  // line for each.
  locator()->Remove(IPersistentConfirmedAskUserEvents::kId);
  locator()->Remove(IVynMembershipCheck::kId);
  auto storage = CreateStorage();
  ASSERT_TRUE(storage);
  EXPECT_TRUE(std::filesystem::is_directory(CacheDir()));
  EXPECT_EQ(Permissions(CacheDir()), 0700u);
  // The number before each text is the trace level, 700 for detail and 300 for error. The default
  // limits are 30 MiB (31457280 bytes) and 5 MiB (5242880 bytes). The order of the lines follows
  // FinalConstruct, which reads the limits before it asks for the optional services.
  EXPECT_EQ(StorageLines(), (Lines{"700 IVynCheckerEx is not supported",
                                   "700 P2P Storage params: maxStorSize = 31457280 maxFileSize = "
                                   "5242880",
                                   "700 IPersistentConfirmedAskUserEvent is not supported",
                                   "300 IVynMembershipCheck interface is not available!"}));
  // A folder that exists already is taken as it is.
  storage.reset();
  // The folder of the first storage is still there, so this creation goes through the branch that
  // accepts an existing folder.
  EXPECT_TRUE(CreateStorage());
}

TEST_F(P2PFileStorageTest, AMissingRequiredServiceOrFolderParentFailsTheCreation) {
  struct Case {
    ozo::InterfaceId id;
    uint32_t word;
    const char* message;
  } cases[] = {
      {IP2PFileSender::kId, 0, "Can not get IP2PFileSender"},
      {ozo::IHashMD5::kId, 0, "Can not get IHashMD5"},
      {ozo::IFileFactory::kId, ozo::kFileFactoryServiceWord, "Can not get ozo::IFileFactory"},
      {ozo::IP2PSendChecker::kId, 0, "Can not get AM IP2PSendChecker"},
      {ozo::IEnvironment::kId, 0, "Can not get IEnvironment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    tracer()->Clear();
    // The fresh locator passes requests on to the shared one, apart from the single service
    // removed from it, so each round lacks exactly one service.
    auto fresh = ozo::MakeHostObject<vyn_test::TestLocator>();
    fresh->SetFallback(locator());
    fresh->Remove(c.id, c.word);
    ozo::ref_ptr<IP2PStorageControl> storage;
    // Failure codes are negative; the exact code is left open here, and the traced message
    // identifies the service.
    EXPECT_LT(P2PFileStorageFactory()->CreateInstance(fresh.get(), IP2PStorageControl::kId,
                                                      storage.put_void()),
              0);
    EXPECT_FALSE(storage);
    EXPECT_TRUE(tracer()->Contains(c.message));
    EXPECT_TRUE(tracer()->Contains("vyn::P2PFileStorageImpl::FinalConstruct"));
  }
  // Points the data root at a folder that does not exist. Creating the cache folder does not
  // create its parents, so the construction fails with the path error.
  locator()->Add<ozo::IEnvironment>(ozo::MakeHostObject<refhost::HostEnvironment>(
      std::map<std::string, std::string>{{"DataRoot", data_.NarrowPath("missing")}},
      [](const std::string&) { return std::optional<std::string>(); }));
  ozo::ref_ptr<IP2PStorageControl> storage;
  EXPECT_EQ(CreateStorage(storage), ozo::rcPlatformPathNotFound);
  EXPECT_TRUE(tracer()->Contains("Can not create storage directory"));
}

TEST_F(P2PFileStorageTest, TheLimitsComeFromTheParametersText) {
  // Counts are in MiB: "40 8" means 40 * 1048576 = 41943040 and 8 * 1048576 = 8388608 bytes. In
  // "10 20" the file limit is cut to the storage limit, and in "0 8" the zero keeps the default
  // storage size. Text that is no count ends the reading, so "abc 8" changes neither limit, while
  // a count that is too large is skipped and the one after it still applies, as in "4096 8".
  struct Case {
    std::optional<std::string> params;
    uint32_t storSize;
    uint32_t fileSize;
    const char* note;  // the line written before the limits, if any
  } cases[] = {
      {"40 8", 41943040, 8388608, nullptr},
      {"10 20", 10485760, 10485760, nullptr},
      {"0 8", 31457280, 8388608, nullptr},
      {"12", 12582912, 5242880, nullptr},
      {"  7\t3 ", 7340032, 3145728, nullptr},
      {std::nullopt, 31457280, 5242880, "700 Can not get params from config file"},
      {"", 31457280, 5242880, "700 Can not get params from config file"},
      {"abc 8", 31457280, 5242880, "300 P2P Storage params must be"},
      {"40 8 9", 41943040, 8388608, "300 P2P Storage params must be"},
      {"-1 8", 31457280, 5242880, "300 P2P Storage params must be"},
      // 4096 MiB would wrap to 0 bytes in 32 bits: the limit stays.
      {"4096 8", 31457280, 8388608, "300 P2P Storage params must be"},
      {"99999999999999999999 1", 31457280, 1048576, "300 P2P Storage params must be"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.value_or("(none)"));
    // The policy must be in place before the storage is created, because the limits are read
    // during construction.
    OfferPolicy(c.params);
    tracer()->Clear();
    auto storage = CreateStorage();
    ASSERT_TRUE(storage);
    std::ostringstream limits;
    limits << "700 P2P Storage params: maxStorSize = " << c.storSize
           << " maxFileSize = " << c.fileSize;
    Lines lines = StorageLines();
    auto at = std::find(lines.begin(), lines.end(), limits.str());
    ASSERT_NE(at, lines.end());
    if (c.note != nullptr) {
      ASSERT_NE(at, lines.begin());
      // rfind with position 0 matches only at the start, so this checks that the line just before
      // the limits begins with the expected note.
      EXPECT_EQ((at - 1)->rfind(c.note, 0), 0u) << *(at - 1);
    } else {
      EXPECT_FALSE(tracer()->Contains("Can not get params") ||
                   tracer()->Contains("params must be"));
    }
    uint32_t limit = 0;
    // With a policy offered the answer is rcOk, and the limit reported to senders must be the one
    // that was traced.
    EXPECT_EQ(View<IPersistentP2PSender>(storage)->CanSend(&limit), ozo::rcOk)
        << testing::PrintToString(Messages("send_checker.cpp"));
    EXPECT_EQ(limit, c.fileSize);
  }
}

TEST_F(P2PFileStorageTest, CanSendWithoutPolicyIsFalseAndStillReportsTheLimit) {
  auto storage = CreateStorage();
  uint32_t limit = 0;
  const ObjectDescription none{};
  // The fixture offers no policy here, so the answer is rcFalse, yet the limit must be filled in
  // with the default of 5 MiB.
  EXPECT_EQ(View<IPersistentP2PFileWithInfoSender>(storage)->CanSendInfo(none, &limit),
            ozo::rcFalse);
  EXPECT_EQ(limit, 5242880u);
}

TEST_F(P2PFileStorageTest, AFileAboveTheLimitIsRefusedWithNothingElseTraced) {
  auto storage = CreateStorage();
  tracer()->Clear();
  // One byte more than 5 MiB: refused by size alone, before the checker is asked or a file is
  // created.
  EXPECT_EQ(Store(storage, Bytes(5242881)), ozo::rcInvalidSize);
  EXPECT_EQ(StorageLines(), Lines{"700 SendInfo called"});
  EXPECT_TRUE(checker_->Requests().empty());
  // Exactly 5 MiB is still accepted, which fixes the limit as inclusive.
  EXPECT_EQ(Store(storage, Bytes(5242880)), ozo::rcOk);
  EXPECT_EQ(CacheFiles().size(), 1u);
}

TEST_F(P2PFileStorageTest, TheVerdictDecidesWhetherAndHowAFileIsStored) {
  // Without confirmation only a drop prevents storing: hold and the unknown answer 7 both give an
  // Automatic entry. With confirmation, proceed gives an offered object that is announced, and
  // hold gives a waiting one that is not.
  struct Case {
    bool confirm;
    uint32_t answer;
    std::optional<ElementType> type;  // none: nothing stored
    bool announced;
  } cases[] = {
      {false, ozo::kP2PProceed, ElementType::Automatic, false},
      {false, ozo::kP2PHold, ElementType::Automatic, false},
      {false, 7, ElementType::Automatic, false},
      {false, ozo::kP2PDrop, std::nullopt, false},
      {true, ozo::kP2PProceed, ElementType::ConfirmOffered, true},
      {true, ozo::kP2PHold, ElementType::ConfirmWaiting, false},
      {true, ozo::kP2PDrop, std::nullopt, false},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "confirm " << c.confirm << " answer " << c.answer);
    // Removes the files and the saved catalog of the round before, so each case starts with an
    // empty cache.
    std::filesystem::remove_all(CacheDir());
    sink_->Clear();
    checker_->ClearRequests();
    checker_->SetAnswer(c.answer);
    // Each round has its own content and therefore its own digest.
    const std::string content = "content " + std::to_string(round++);
    // Read before the store and compared for equality later, which works because the test clock
    // moves only when told to.
    const uint64_t now = clock_.Now();
    auto storage = CreateStorage();
    // The result is rcOk for each verdict, drop included; only the cache and the events show the
    // difference.
    EXPECT_EQ(Store(storage, content, c.confirm, u"a description"), ozo::rcOk);

    auto requests = checker_->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].md5, Md5Of(content));
    // The checker must see the whole content, which requires the stream to be rewound after
    // hashing.
    EXPECT_EQ(requests[0].content, content);
    EXPECT_EQ(requests[0].description, u"a description");
    EXPECT_EQ(requests[0].time, now);
    EXPECT_EQ(requests[0].flags, c.confirm ? ozo::kP2PCheckNeedsConfirmation : 0u);
    EXPECT_EQ(Events(), c.announced ? Lines{Event("added", content)} : Lines{});

    auto entries = EntriesAfterRelease(storage);
    if (!c.type) {
      EXPECT_TRUE(entries.empty());
      EXPECT_TRUE(CacheFiles().empty());
      continue;
    }
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, *c.type);
    EXPECT_EQ(entries[0].fileSize, content.size());
    EXPECT_EQ(entries[0].fileTime, now);
    EXPECT_EQ(entries[0].objInfo, u"a description");
    const std::string file = CacheFile(Md5Of(content));
    EXPECT_EQ(CacheFiles(), Lines{ozo::HexOfBytes(Md5Of(content))});
    EXPECT_EQ(Permissions(file), 0600u);
    std::ifstream in(file, std::ios::binary);
    std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Scrambling changes the bytes but not their number.
    EXPECT_EQ(stored.size(), content.size());
    EXPECT_NE(stored, content);
  }
}

TEST_F(P2PFileStorageTest, AFileStoredTwiceIsAskedAboutOnceAndMayBecomeWaiting) {
  auto storage = CreateStorage();
  ASSERT_EQ(Store(storage, "twice"), ozo::rcOk);
  // The modification time shows whether a later store of the same content writes the file again.
  const auto written = std::filesystem::last_write_time(CacheFile(Md5Of("twice")));
  EXPECT_EQ(Store(storage, "twice"), ozo::rcOk);
  // Asking for confirmation turns the listed automatic entry into a waiting one, without another
  // question to the checker and without a new copy.
  EXPECT_EQ(Store(storage, "twice", true), ozo::rcOk);
  EXPECT_EQ(checker_->Requests().size(), 1u);
  EXPECT_EQ(std::filesystem::last_write_time(CacheFile(Md5Of("twice"))), written);
  auto entries = EntriesAfterRelease(storage);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].type, ElementType::ConfirmWaiting);
}

TEST_F(P2PFileStorageTest, ConcurrentStoresOfOneNewContentLeaveOneEntry) {
  auto storage = CreateStorage();
  constexpr int kThreads = 8;
  // Each thread gets a source of its own, because a store seeks and reads its stream.
  std::vector<ozo::ref_ptr<ozo::IIO>> files;
  for (int i = 0; i < kThreads; ++i) {
    files.push_back(SourceFile("same content"));
  }
  auto sender = View<IPersistentP2PFileWithInfoSender>(storage);
  // Lets the threads start together, so that their stores really compete for the same digest.
  std::barrier start(kThreads);
  // Starts with a failure code, so a thread that never stored its result would show in the
  // comparison.
  std::vector<ozo::ResultCode> results(kThreads, ozo::rcUnexpected);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Each thread writes only its own element, so the vector needs no lock.
      results[i] = sender->SendInfo(files[i].get(), {}, false);
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(results, std::vector<ozo::ResultCode>(kThreads, ozo::rcOk));
  // One thread asks the checker and stores; the others wait for its claim and then find the entry.
  EXPECT_EQ(checker_->Requests().size(), 1u);
  // This view also holds a reference, and while it lives the release below would not save the
  // catalog.
  sender.reset();
  EXPECT_EQ(EntriesAfterRelease(storage).size(), 1u);
  EXPECT_EQ(CacheFiles().size(), 1u);
}

TEST_F(P2PFileStorageTest, AFullCacheRefusesWithOutOfSpaceAndKeepsNoNewFile) {
  // Both limits become 1 MiB, or 1048576 bytes. Each file has 614400 bytes, so one fits and two,
  // with 1228800, do not.
  OfferPolicy("1 1");
  auto storage = CreateStorage();
  ASSERT_EQ(Store(storage, Bytes(600 * 1024, 'a'), true), ozo::rcOk);
  tracer()->Clear();
  // The cached object is there for confirmation and is not evicted for an automatic one, so the
  // store fails. Its cache file was already written by then and must be deleted again.
  EXPECT_EQ(Store(storage, Bytes(600 * 1024, 'b')), ozo::rcOutOfSpace);
  EXPECT_TRUE(tracer()->Contains("vyn::P2PFileStorageImpl::SendInfo"));
  EXPECT_TRUE(tracer()->Contains("SystemException"));
  EXPECT_TRUE(tracer()->Contains("No space in catalog"));
  EXPECT_EQ(CacheFiles(), Lines{ozo::HexOfBytes(Md5Of(Bytes(600 * 1024, 'a')))});
}

TEST_F(P2PFileStorageTest, EvictingOfferedObjectsDeletesTheirFilesAndPublishesTheirRemoval) {
  OfferPolicy("1 1");
  // With 1048576 bytes of room, `a` and `b` fit together at 819200. Adding `c` with 921600 bytes
  // gives 1740800; without `a` it is still 1331200, so `b` has to go as well.
  auto storage = CreateStorage();
  const std::string a = Bytes(400 * 1024, 'a');
  const std::string b = Bytes(400 * 1024, 'b');
  const std::string c = Bytes(900 * 1024, 'c');
  for (const std::string* content : {&a, &b, &c}) {
    ASSERT_EQ(Store(storage, *content, true), ozo::rcOk);
    // Moves the clock on so that the objects get different file times and the order of eviction is
    // determined.
    clock_.Advance(10000000);
  }
  // The removals come before the announcement of `c`, oldest object first.
  EXPECT_EQ(Events(), (Lines{Event("added", a), Event("added", b), Event("removed", a),
                             Event("removed", b), Event("added", c)}));
  EXPECT_EQ(CacheFiles(), Lines{ozo::HexOfBytes(Md5Of(c))});
}

TEST_F(P2PFileStorageTest, AnEntryWhoseCacheFileIsGoneIsForgottenAtTheNextStart) {
  {
    auto storage = CreateStorage();
    ASSERT_EQ(Store(storage, "kept"), ozo::rcOk);
    ASSERT_EQ(Store(storage, "lost"), ozo::rcOk);
  }
  ASSERT_EQ(SavedCatalog().size(), 2u);
  // As a process killed after deleting an evicted object's file, before saving the catalog.
  ASSERT_TRUE(std::filesystem::remove(CacheFile(Md5Of("lost"))));
  auto storage = CreateStorage();
  EXPECT_TRUE(tracer()->Contains("The cache file of md5 " + ozo::HexOfBytes(Md5Of("lost")) +
                                 " is missing; its catalog entry is dropped"));
  // The storage is still alive when the catalog is read below, so this also shows that the pass
  // writes the shortened catalog to disk.
  ASSERT_EQ(storage->SendAllFiles(), ozo::rcOk);
  std::vector<ElementInfo> saved = SavedCatalog();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].md5, Md5Of("kept"));
}

TEST_F(P2PFileStorageTest, RemoveObjectDropsTheEntryAndFileAndIsQuietForUnknownObjects) {
  auto storage = CreateStorage();
  ASSERT_EQ(Store(storage, "offered", true), ozo::rcOk);
  ASSERT_EQ(Store(storage, "automatic"), ozo::rcOk);
  sink_->Clear();
  const Md5 unknown = Md5Of("never stored");
  // Removing an object that was never stored succeeds, touches no file and publishes nothing.
  EXPECT_EQ(storage->RemoveObject(unknown.data()), ozo::rcOk);
  EXPECT_EQ(CacheFiles().size(), 2u);
  EXPECT_TRUE(Events().empty());

  tracer()->Clear();
  const Md5 offered = Md5Of("offered");
  EXPECT_EQ(storage->RemoveObject(offered.data()), ozo::rcOk);
  EXPECT_EQ(StorageLines(), Lines{"700 RemoveObject called for md5 " + ozo::HexOfBytes(offered)});
  // The object was offered, so its removal is published; the automatic one stays in the cache.
  EXPECT_EQ(Events(), Lines{Event("removed", "offered")});
  EXPECT_EQ(CacheFiles(), Lines{ozo::HexOfBytes(Md5Of("automatic"))});
  // The null digest is refused inside the boundary, so the caller sees a result code and no
  // exception.
  EXPECT_EQ(storage->RemoveObject(nullptr), ozo::rcInvalidArgument);
}

}  // namespace
}  // namespace vyn
