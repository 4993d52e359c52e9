// The storage under concurrent stores, removals, queries and upload passes: nothing stored is
// lost, every body read is the stored content, and after a pass every entry has its file and
// every file its entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "ozo/hex_text.h"
#include "p2p_file_storage/p2p_file_storage_impl.h"
#include "tests/support/p2p_storage/storage_test_host.h"

namespace vyn {
namespace {

// Runs storers, one remover, one query thread and one upload-pass thread on a single storage
// object, then checks the result with the workers gone. All threads draw from the same small set
// of contents, so they often meet on the same digest. The atomic counters record what each thread
// did, and the checks after the joins combine them with the recorded uploads, the object queries,
// the cache folder and finally the saved catalog.
constexpr int kContents = 40;
constexpr int kStorers = 3;
constexpr int kStoresEach = 150;
constexpr int kRemovals = 100;
constexpr int kQueries = 300;
constexpr int kPasses = 25;

class P2PFileStorageStressTest : public vyn_test::StorageHostFixture {};

TEST_F(P2PFileStorageStressTest, StoresRemovalsQueriesAndPassesAtOnce) {
  std::vector<std::string> contents;
  std::vector<Md5> digests;
  std::map<Md5, std::string> byDigest;
  for (int i = 0; i < kContents; ++i) {
    // Sizes run from 1001 bytes (i = 0) to 39885 bytes (i = 39), about 818 kB in all, far below
    // the catalog's default limit of 31457280. Indexes 26 apart share a fill letter but differ in
    // length and suffix, so the contents stay distinct.
    contents.push_back(std::string(1000 + 997 * i, static_cast<char>('A' + i % 26)) +
                       std::to_string(i));
    digests.push_back(Md5Of(contents.back()));
    byDigest[digests.back()] = contents.back();
  }
  auto storage = CreateStorage();
  ozo::ref_ptr<IPersistentP2PFileWithInfoSender> sender;
  ozo::ref_ptr<IPersistentConfirmedAskUserObjectManager> manager;
  ASSERT_EQ(storage.As(sender), ozo::rcOk);
  ASSERT_EQ(storage.As(manager), ozo::rcOk);
  // Every third automatic object is wanted by the service and uploaded.
  sender_->SetHaveFile(kP2PAnswerSendFile, 0);
  for (int i = 0; i < kContents; i += 3) {
    checker_->SetAnswerFor(digests[i], ozo::kP2PHold);
  }

  std::vector<std::vector<ozo::ref_ptr<ozo::IIO>>> files(kStorers);
  for (int t = 0; t < kStorers; ++t) {
    for (int i = 0; i < kContents; ++i) {
      // Each storer gets its own file objects, so no two threads share one; they still compete for
      // the same digests.
      files[t].push_back(SourceFile(contents[i]));
    }
  }
  std::vector<std::atomic<int>> stored(kContents);
  std::vector<std::atomic<int>> removed(kContents);
  std::atomic<int> failures{0};
  std::atomic<int> badBodies{0};
  std::atomic<bool> storing{true};

  std::vector<std::thread> threads;
  for (int t = 0; t < kStorers; ++t) {
    threads.emplace_back([&, t] {
      // A fixed seed per thread repeats the sequence of indexes from run to run; only the
      // interleaving varies.
      std::mt19937 random(t);
      for (int n = 0; n < kStoresEach; ++n) {
        const int i = static_cast<int>(random() % kContents);
        // The flag depends on the index alone (true for 1, 5, 9 up to 37), so a given content is
        // stored with the same flag by all storers.
        const ozo::ResultCode rc = sender->SendInfo(files[t][i].get(), {}, i % 4 == 1);
        if (rc == ozo::rcOk) {
          ++stored[i];
        } else if (rc != ozo::rcPlatformSharingViolation) {
          // A sharing violation counts neither as a store nor as a failure, so the loss check
          // below expects nothing from that attempt.
          ++failures;
        }
      }
    });
  }
  threads.emplace_back([&] {
    std::mt19937 random(100);
    for (int n = 0; n < kRemovals; ++n) {
      const int i = static_cast<int>(random() % kContents);
      // Counts attempts: the digest may not be stored at that moment, and the call must still
      // return rcOk.
      ++removed[i];
      if (storage->RemoveObject(digests[i].data()) != ozo::rcOk) {
        ++failures;
      }
    }
  });
  threads.emplace_back([&] {
    std::mt19937 random(200);
    for (int n = 0; n < kQueries; ++n) {
      ozo::types::vector_t<ObjectDigest> list;
      if (manager->GetObjectList(list) != ozo::rcOk) {
        ++failures;
      }
      const int i = static_cast<int>(random() % kContents);
      ozo::types::bytes_t body;
      // A failed read is not counted, since the object may be absent just then. Only a successful
      // read with other bytes is an error.
      if (manager->GetObjectBody(digests[i].data(), 0, 0xFFFFFFFF, body) == ozo::rcOk &&
          std::string(body.begin(), body.end()) != contents[i]) {
        ++badBodies;
      }
    }
  });
  std::thread passes([&] {
    // Makes at least 25 passes and goes on while stores may still run, so the storers never work
    // without the pass thread beside them.
    for (int n = 0; n < kPasses || storing; ++n) {
      if (storage->SendAllFiles() != ozo::rcOk) {
        ++failures;
      }
    }
  });
  for (std::thread& thread : threads) {
    thread.join();
  }
  // Cleared only after the other workers are joined and before passes is joined; joining passes
  // first would wait forever.
  storing = false;
  passes.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(badBodies.load(), 0);
  // Uploads carry the plain content of their digest.
  std::set<Md5> uploaded;
  for (const vyn_test::FileSenderCall& upload : sender_->Uploads()) {
    ASSERT_TRUE(byDigest.count(upload.md5));
    EXPECT_EQ(upload.content, byDigest[upload.md5]);
    uploaded.insert(upload.md5);
  }

  // A last pass that changes no entry collects what is left over.
  checker_->SetAnswer(ozo::kP2PHold);
  for (const Md5& md5 : digests) {
    checker_->SetAnswerFor(md5, ozo::kP2PHold);
  }
  ASSERT_EQ(storage->SendAllFiles(), ozo::rcOk);
  std::vector<std::string> listed;
  for (int i = 0; i < kContents; ++i) {
    SCOPED_TRACE(i);
    AskUserObjectInfo info;
    const bool cached = manager->GetObjectInfo(digests[i].data(), &info) == ozo::rcOk;
    // Nothing stored is lost: it is cached, was uploaded, or was removed.
    if (stored[i] > 0) {
      // An attempted removal is enough, because the counters do not tell whether it came before or
      // after the last store.
      EXPECT_TRUE(cached || uploaded.count(digests[i]) || removed[i] > 0);
    }
    if (cached) {
      listed.push_back(ozo::HexOfBytes(digests[i]));
      ozo::types::bytes_t body;
      EXPECT_EQ(manager->GetObjectBody(digests[i].data(), 0, 0xFFFFFFFF, body), ozo::rcOk);
      EXPECT_EQ(std::string(body.begin(), body.end()), contents[i]);
    }
  }
  // Every entry has its file and every file its entry.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(CacheFiles(), listed);
  // All three references must go before the catalog file is read, because the storage writes its
  // catalog when it is released.
  manager.reset();
  sender.reset();
  storage.reset();
  EXPECT_EQ(SavedCatalog().size(), listed.size());
}

}  // namespace
}  // namespace vyn
