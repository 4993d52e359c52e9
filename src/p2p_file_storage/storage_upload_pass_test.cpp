// The upload pass and the ask-user queries: verdicts, the P2P service's answers, the membership
// gate, offers to the user, expiry, garbage collection, and listing, describing and reading the
// cached objects.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ozo/hex_text.h"
#include "p2p_file_storage/p2p_file_storage_impl.h"
#include "tests/support/p2p_storage/storage_test_host.h"

namespace vyn {
namespace {

using Lines = std::vector<std::string>;

// The fixture's clock counts in units of which 10,000,000 make a second, so one unit is 100
// nanoseconds.
constexpr uint64_t kSecond = 10000000;
// 2,592,000 is 30 * 24 * 3600 seconds. The product, 25,920,000,000,000 units, does not fit in 32
// bits, so the arithmetic has to stay 64 bits wide.
constexpr uint64_t kThirtyDays = 2592000 * kSecond;

class StorageUploadPassTest : public vyn_test::StorageHostFixture {
 protected:
  StorageUploadPassTest() : storage_(CreateStorage()) {}
  // The last release can still write the catalog into the cache folder, as the test of the final
  // release shows, so the storage goes before the base fixture is torn down.
  void TearDown() override {
    storage_.reset();
    StorageHostFixture::TearDown();
  }

  // The lines of the pass's source, without their prefix.
  Lines PassLines() const { return Messages("storage_upload_pass.cpp"); }
  // True when the storage lists an object of `content`.
  bool Cached(std::string_view content) {
    // The lookup succeeds from the catalog entry even when the cache file is gone, which the
    // missing file test relies on. Any code other than rcOk, not just rcNotFound, reads as not
    // cached.
    AskUserObjectInfo info;
    const Md5 md5 = Md5Of(content);
    return Manager()->GetObjectInfo(md5.data(), &info) == ozo::rcOk;
  }
  ozo::ref_ptr<IPersistentConfirmedAskUserObjectManager> Manager() {
    ozo::ref_ptr<IPersistentConfirmedAskUserObjectManager> manager;
    EXPECT_EQ(storage_.As(manager), ozo::rcOk);
    return manager;
  }
  // GetObjectBody of `content`'s object as text.
  ozo::ResultCode Body(std::string_view content, uint64_t offset, uint32_t count,
                       std::string* out) {
    // Filled beforehand so that a stale buffer shows: if a successful GetObjectBody appended to it
    // or left it alone, a read expected to give an empty text would give "old" instead.
    ozo::types::bytes_t body = {'o', 'l', 'd'};
    const Md5 md5 = Md5Of(content);
    ozo::ResultCode rc = Manager()->GetObjectBody(md5.data(), offset, count, body);
    out->assign(body.begin(), body.end());
    return rc;
  }

  ozo::ref_ptr<IP2PStorageControl> storage_;
};

TEST_F(StorageUploadPassTest, TheServiceWantsTheFileAndTheMembershipDecidesTheUpload) {
  struct Case {
    const char* membership;  // "member", "not a member", "none"
    bool uploaded;
  } cases[] = {{"member", true}, {"not a member", false}, {"none", true}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.membership);
    checks_->SetMember(std::string(c.membership) != "not a member");
    // The last row takes the membership check away and builds a new storage from a locator without
    // one; the upload then goes ahead as for a member. The row has to stay last, because the check
    // is not put back.
    if (std::string(c.membership) == "none") {
      locator()->Remove(IVynMembershipCheck::kId);
      storage_ = CreateStorage();
    }
    const std::string content = "wanted " + std::to_string(round++);
    ASSERT_EQ(Store(storage_, content), ozo::rcOk);
    sender_->SetHaveFile(kP2PAnswerSendFile, 4096);
    // The sender keeps the uploads of earlier rounds, so each round counts the difference: in the
    // third one the first row's upload is already recorded and `before` is 1.
    const size_t before = sender_->Uploads().size();
    tracer()->Clear();
    EXPECT_EQ(storage_->SendAllFiles(), ozo::rcOk);

    auto uploads = sender_->Uploads();
    EXPECT_EQ(uploads.size() - before, c.uploaded ? 1u : 0u);
    EXPECT_EQ(Cached(content), !c.uploaded);
    EXPECT_EQ(tracer()->Contains("User is not a Vyn Membership. Sending to P2P is skipped"),
              !c.uploaded);
    if (c.uploaded) {
      EXPECT_EQ(uploads.back().content, content);
      EXPECT_EQ(uploads.back().md5, Md5Of(content));
      EXPECT_EQ(uploads.back().size, content.size());
      EXPECT_EQ(uploads.back().value, 4096u);
      EXPECT_FALSE(std::filesystem::exists(CacheFile(Md5Of(content))));
      for (const ElementInfo& saved : SavedCatalog()) {
        EXPECT_NE(saved.md5, Md5Of(content));
      }
    }
    // In the uploaded rows the object has already left the cache, so this also holds RemoveObject
    // to answering rcOk for an object that is no longer there.
    ASSERT_EQ(storage_->RemoveObject(Md5Of(content).data()), ozo::rcOk);
  }
}

TEST_F(StorageUploadPassTest, TheServicesOtherAnswersRemoveOrKeepTheObject) {
  // The answer 9 has the same outcome as kP2PAnswerNone: the object is kept. In the last row the
  // call itself fails, so the kP2PAnswerSendFile that comes with it must be ignored: the object
  // stays and nothing is uploaded.
  struct Case {
    uint32_t answer;
    ozo::ResultCode rc;
    bool kept;
  } cases[] = {{kP2PAnswerCanDelete, ozo::rcOk, false},
               {kP2PAnswerNone, ozo::rcOk, true},
               {9, ozo::rcOk, true},
               {kP2PAnswerSendFile, ozo::rcProhibited, true}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "answer " << c.answer << " rc " << c.rc);
    const std::string content = "answered " + std::to_string(round++);
    ASSERT_EQ(Store(storage_, content), ozo::rcOk);
    sender_->SetHaveFile(c.answer, 0, c.rc);
    tracer()->Clear();
    EXPECT_EQ(storage_->SendAllFiles(), ozo::rcOk);
    EXPECT_EQ(Cached(content), c.kept);
    EXPECT_EQ(std::filesystem::exists(CacheFile(Md5Of(content))), c.kept);
    EXPECT_EQ(tracer()->Contains("Can not ask P2P service"), ozo::Failed(c.rc));
    ASSERT_EQ(storage_->RemoveObject(Md5Of(content).data()), ozo::rcOk);
  }
  EXPECT_TRUE(sender_->Uploads().empty());
}

TEST_F(StorageUploadPassTest, ThePassAsksTheCheckerAboutThePlainContentAndFollowsItsVerdict) {
  ASSERT_EQ(Store(storage_, "automatic"), ozo::rcOk);
  // The checker's answer at storing time matters: Hold leaves the confirmation object unoffered,
  // while Proceed offers the next one at once. The pass therefore meets three kinds of object:
  // automatic, waiting and already offered.
  checker_->SetAnswer(ozo::kP2PHold);
  ASSERT_EQ(Store(storage_, "waiting", true, u"ask first"), ozo::rcOk);
  checker_->SetAnswer(ozo::kP2PProceed);
  ASSERT_EQ(Store(storage_, "offered", true), ozo::rcOk);
  sink_->Clear();
  checker_->ClearRequests();

  // Hold keeps everything as it is, and the service is not asked.
  checker_->SetAnswer(ozo::kP2PHold);
  EXPECT_EQ(storage_->SendAllFiles(), ozo::rcOk);
  auto requests = checker_->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].content, "automatic");
  EXPECT_EQ(requests[0].flags, ozo::kP2PCheckInCache);
  EXPECT_EQ(requests[1].flags, ozo::kP2PCheckInCache | ozo::kP2PCheckNeedsConfirmation);
  EXPECT_EQ(requests[1].description, u"ask first");
  EXPECT_TRUE(sender_->Calls().empty());
  EXPECT_TRUE(Events().empty());

  // Proceed offers the waiting object once; the offered one waits for the user.
  checker_->SetAnswer(ozo::kP2PProceed);
  EXPECT_EQ(storage_->SendAllFiles(), ozo::rcOk);
  EXPECT_EQ(storage_->SendAllFiles(), ozo::rcOk);
  EXPECT_EQ(Events(), Lines{Event("added", "waiting")});
  EXPECT_EQ(sender_->Calls().size(), 2u);  // the automatic object, once per pass
  ozo::types::vector_t<ObjectDigest> offered;
  EXPECT_EQ(Manager()->GetObjectList(offered), ozo::rcOk);
  EXPECT_EQ(offered.size(), 2u);

  // Drop removes every object; the offered ones are announced as removed.
  sink_->Clear();
  checker_->SetAnswer(ozo::kP2PDrop);
  EXPECT_EQ(storage_->SendAllFiles(), ozo::rcOk);
  // "automatic" is dropped as well, but without an event, since it was not offered to the user.
  EXPECT_EQ(Events(), (Lines{Event("removed", "waiting"), Event("removed", "offered")}));
  EXPECT_TRUE(CacheFiles().empty());
  EXPECT_TRUE(SavedCatalog().empty());
}

TEST_F(StorageUploadPassTest, AMissingCacheFileIsTracedAndThePassGoesOn) {
  ASSERT_EQ(Store(storage_, "deleted by hand"), ozo::rcOk);
  clock_.Advance(kSecond);
  ASSERT_EQ(Store(storage_, "still there"), ozo::rcOk);
  // Removes the file alone. The catalog entry stays, and a pass that cannot open the file leaves
  // the entry there, so the object still counts as cached below while the other one is handled
  // normally.
  std::filesystem::remove(CacheFile(Md5Of("deleted by hand")));
  sender_->SetHaveFile(kP2PAnswerCanDelete);
  tracer()->Clear();
  EXPECT_EQ(storage_->SendAllFiles(), ozo::rcOk);
  EXPECT_TRUE(tracer()->Contains("vyn::P2PFileStorageImpl::TrySendOneFileToP2P"));
  EXPECT_TRUE(tracer()->Contains("Can not create IO from file"));
  EXPECT_TRUE(Cached("deleted by hand"));
  EXPECT_FALSE(Cached("still there"));
}

TEST_F(StorageUploadPassTest, TheServiceHearsHowLongTheObjectWasStored) {
  ASSERT_EQ(Store(storage_, "aged"), ozo::rcOk);
  // 90.5 seconds are 905,000,000 units; the service is told 90, whole seconds with the fraction
  // dropped.
  clock_.Advance(90 * kSecond + kSecond / 2);
  EXPECT_EQ(storage_->SendAllFiles(), ozo::rcOk);
  auto calls = sender_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, "HaveFile");
  EXPECT_EQ(calls[0].value, 90u);
}

TEST_F(StorageUploadPassTest, ObjectsOlderThanThirtyDaysExpire) {
  ASSERT_EQ(Store(storage_, "old", true), ozo::rcOk);
  clock_.Advance(kSecond);
  ASSERT_EQ(Store(storage_, "young"), ozo::rcOk);
  sink_->Clear();
  // "old" is now exactly thirty days old (one second plus thirty days less one second) and must
  // still be cached: reaching the limit does not expire an object, passing it does.
  clock_.Advance(kThirtyDays - kSecond);
  EXPECT_EQ(storage_->SendAllFiles(), ozo::rcOk);
  EXPECT_TRUE(Cached("old"));
  // One more second puts "old" past the limit and "young" exactly on it, so the same pass must
  // remove one and keep the other.
  clock_.Advance(kSecond);
  EXPECT_EQ(storage_->SendAllFiles(), ozo::rcOk);
  EXPECT_FALSE(Cached("old"));
  EXPECT_TRUE(Cached("young"));
  EXPECT_EQ(Events(), Lines{Event("removed", "old")});
  EXPECT_EQ(CacheFiles(), Lines{ozo::HexOfBytes(Md5Of("young"))});
}

TEST_F(StorageUploadPassTest, GarbageCollectionDeletesOrphansOnlyAndExaminesEveryEntry) {
  ASSERT_EQ(Store(storage_, "listed"), ozo::rcOk);
  const std::string orphanUpper = "0123456789ABCDEF0123456789ABCDEF";
  const std::string orphanLower = "fedcba9876543210fedcba9876543210";
  // An orphan's name is 32 hexadecimal digits in either case. These names just miss that: the
  // first is plain text, the second has 33 digits, and the third has 32 characters but begins with
  // a sign, which a lenient number parser would accept.
  const std::string kept[] = {"not a cache file", "0123456789abcdef0123456789abcdef0",
                              "+123456789abcdef0123456789abcdef"};
  for (const std::string& name : {orphanUpper, orphanLower}) {
    std::ofstream(CacheDir() + "/" + name) << "orphan";
  }
  for (const std::string& name : kept) {
    std::ofstream(CacheDir() + "/" + name) << "other";
  }
  // The folder's name has the form of a cache file's name, so it must be kept because it is not a
  // file.
  std::filesystem::create_directory(CacheDir() + "/00112233445566778899aabbccddeeff");
  checker_->SetAnswer(ozo::kP2PHold);
  EXPECT_EQ(storage_->SendAllFiles(), ozo::rcOk);
  Lines expected = {"00112233445566778899aabbccddeeff", ozo::HexOfBytes(Md5Of("listed"))};
  expected.insert(expected.end(), std::begin(kept), std::end(kept));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(CacheFiles(), expected);
  EXPECT_TRUE(std::filesystem::exists(CacheDir() + "/p2p_meta.xml"));
}

TEST_F(StorageUploadPassTest, ACatalogThatAPassCouldNotWriteIsWrittenAtTheFinalRelease) {
  ASSERT_EQ(Store(storage_, "kept"), ozo::rcOk);
  checker_->SetAnswer(ozo::kP2PHold);
  // A folder in the way of the new catalog file makes the pass's save fail.
  std::filesystem::create_directory(CacheDir() + "/p2p_meta.xml.new");
  EXPECT_EQ(storage_->SendAllFiles(), ozo::rcOk);
  EXPECT_TRUE(tracer()->Contains("Error creating ozo::IStorage "));
  // Empty here means that neither Store nor the failed pass has put the entry on disk; until the
  // release below it exists in the storage's memory alone.
  EXPECT_TRUE(SavedCatalog().empty());
  std::filesystem::remove(CacheDir() + "/p2p_meta.xml.new");
  storage_.reset();
  auto saved = SavedCatalog();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].md5, Md5Of("kept"));
}

TEST_F(StorageUploadPassTest, ASingleOrphanInTheFolderIsCollected) {
  // No object is stored, so the pass has nothing to send; the collection must run with an empty
  // catalog too.
  std::ofstream(CacheDir() + "/0123456789abcdef0123456789abcdef") << "orphan";
  EXPECT_EQ(storage_->SendAllFiles(), ozo::rcOk);
  EXPECT_TRUE(CacheFiles().empty());
}

TEST_F(StorageUploadPassTest, TheQueriesListDescribeAndReadTheCachedObjects) {
  ASSERT_EQ(Store(storage_, "first offered", true, u"first"), ozo::rcOk);
  const uint64_t stored = clock_.Now();
  clock_.Advance(kSecond);
  ASSERT_EQ(Store(storage_, "automatic"), ozo::rcOk);
  ASSERT_EQ(Store(storage_, "second offered", true), ozo::rcOk);

  // Starts with one default digest to show that GetObjectList appends: the digest stays in front,
  // followed by the two offered objects in the order they were stored. "automatic", stored between
  // them, is left out.
  ozo::types::vector_t<ObjectDigest> list(1);
  tracer()->Clear();
  EXPECT_EQ(Manager()->GetObjectList(list), ozo::rcOk);
  EXPECT_EQ(list, (ozo::types::vector_t<ObjectDigest>{ObjectDigest{}, Md5Of("first offered"),
                                                      Md5Of("second offered")}));
  EXPECT_EQ(PassLines(), Lines{"700 GetObjectList called"});

  AskUserObjectInfo info;
  const Md5 first = Md5Of("first offered");
  tracer()->Clear();
  EXPECT_EQ(Manager()->GetObjectInfo(first.data(), &info), ozo::rcOk);
  EXPECT_EQ(PassLines(),
            Lines{"700 GetObjectInfo from storage called for md5 " + ozo::HexOfBytes(first)});
  EXPECT_EQ(info.md5, first);
  EXPECT_EQ(info.objInfo, u"first");
  EXPECT_EQ(info.fileSize, 13u);
  EXPECT_EQ(info.fileTime, stored);

  // Reads are clipped to the 13 bytes of "first offered": offset 6 leaves 7 bytes, so a count of
  // 0xFFFFFFFF gives "offered". An offset at or beyond the end succeeds with an empty body. With
  // the largest offset, adding the count of 1 wraps round to 0, so a bounds check on the sum alone
  // would let that row through.
  struct Case {
    uint64_t offset;
    uint32_t count;
    const char* body;
  } cases[] = {{0, 13, "first offered"},    {6, 3, "off"}, {6, 0xFFFFFFFF, "offered"}, {13, 5, ""},
               {0xFFFFFFFFFFFFFFFF, 1, ""}, {0, 0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " " << c.count);
    std::string body;
    EXPECT_EQ(Body("first offered", c.offset, c.count, &body), ozo::rcOk);
    EXPECT_EQ(body, c.body);
  }
  std::string body;
  EXPECT_EQ(Body("automatic", 0, 100, &body), ozo::rcOk);
  EXPECT_EQ(body, "automatic");

  const Md5 unknown = Md5Of("unknown");
  tracer()->Clear();
  EXPECT_EQ(Manager()->GetObjectInfo(unknown.data(), &info), ozo::rcNotFound);
  EXPECT_EQ(Body("unknown", 0, 1, &body), ozo::rcNotFound);
  EXPECT_EQ(PassLines(),
            (Lines{"700 GetObjectInfo from storage called for md5 " + ozo::HexOfBytes(unknown),
                   "700 No object in cache",
                   "700 GetObjectBody from storage called for md5 " + ozo::HexOfBytes(unknown),
                   "700 No object in cache"}));

  // The user's side ends the offer.
  sink_->Clear();
  EXPECT_EQ(storage_->RemoveObject(first.data()), ozo::rcOk);
  EXPECT_EQ(Events(), Lines{Event("removed", "first offered")});
  list.clear();
  EXPECT_EQ(Manager()->GetObjectList(list), ozo::rcOk);
  EXPECT_EQ(list, ozo::types::vector_t<ObjectDigest>{Md5Of("second offered")});
  EXPECT_EQ(Body("first offered", 0, 1, &body), ozo::rcNotFound);
}

}  // namespace
}  // namespace vyn
