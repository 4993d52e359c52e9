// The storage over a folder left by a process killed while it stored files and saved its
// catalog: the catalog file stays well-formed, every completed store is listed, and every
// listed object has its cache file and reads back what was stored.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ozo/hex_text.h"
#include "tests/support/common/child_process.h"
#include "tests/support/p2p_storage/killed_store_content.h"
#include "tests/support/p2p_storage/storage_test_host.h"
#include "tests/support/refhost/xmllint_check.h"

namespace vyn {
namespace {

// Stores per child at most; far below what fills the default 30 MiB cache over all rounds.
constexpr int kMaxStores = 400;

class P2PFileStorageKillTest : public vyn_test::StorageHostFixture {};

TEST_F(P2PFileStorageKillTest, KilledStoresLeaveAReadableCatalogWithTheirFiles) {
  constexpr int kRounds = 8;
  std::random_device seeds;
  std::map<std::string, std::string> contents;  // by hex digest: every file a child began
  std::vector<std::string> completed;           // digests of the reported stores
  for (int round = 0; round < kRounds; ++round) {
    const unsigned seed = seeds();
    SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
    std::mt19937 random(seed);
    int reported = 0;
    {
      vyn_test::ChildProcess child(
          {STORAGE_CHILD_PATH, data_.path(), std::to_string(seed), std::to_string(kMaxStores)});
      std::string line;
      ASSERT_TRUE(child.ReadLine(line)) << "the child stored nothing";
      ++reported;
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 181));
      child.Kill();
      const int status = child.Wait();
      while (child.ReadLine(line)) {
        ++reported;
      }
      ASSERT_LT(reported, kMaxStores) << "the child ended before it was killed";
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    }
    // The file after the last reported one may have been stored as well.
    for (int index = 0; index <= reported; ++index) {
      const std::string content = vyn_test::KilledStoreContent(seed, index);
      const std::string md5 = ozo::HexOfBytes(Md5Of(content));
      contents[md5] = content;
      if (index < reported) {
        completed.push_back(md5);
      }
    }

    const std::string catalog_file = CacheDir() + "/p2p_meta.xml";
    ASSERT_TRUE(std::filesystem::exists(catalog_file));
    EXPECT_EQ(refhost_test::Xmllint(catalog_file), 0);
    std::map<std::string, ElementInfo> listed;
    for (const ElementInfo& entry : SavedCatalog()) {
      listed[ozo::HexOfBytes(entry.md5)] = entry;
    }
    for (const std::string& md5 : completed) {
      EXPECT_EQ(listed.count(md5), 1u) << "a completed store is not listed: " << md5;
    }

    auto storage = CreateStorage();
    ASSERT_TRUE(storage);
    ozo::ref_ptr<IPersistentConfirmedAskUserObjectManager> objects;
    ASSERT_EQ(storage.As(objects), ozo::rcOk);
    for (const auto& [md5, entry] : listed) {
      SCOPED_TRACE("object " + md5);
      auto known = contents.find(md5);
      ASSERT_NE(known, contents.end()) << "the catalog lists an object no child stored";
      EXPECT_EQ(entry.fileSize, known->second.size());
      EXPECT_TRUE(std::filesystem::exists(CacheFile(entry.md5))) << "no cache file";
      ozo::types::bytes_t body;
      ASSERT_EQ(objects->GetObjectBody(entry.md5.data(), 0,
                                       static_cast<uint32_t>(known->second.size()) + 1, body),
                ozo::rcOk);
      EXPECT_EQ(std::string(body.begin(), body.end()), known->second);
    }
  }
}

}  // namespace
}  // namespace vyn
