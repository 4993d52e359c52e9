// The P2P file storage's test host: the send policy's test host (reference host, real policy
// over a settings file, fixed clock, counting membership) with a scripted send checker, a
// scripted P2P file sender and the real ask-user event dispatcher with a recording sink. The
// cache folder is "p2p_cache" in the test's data folder.
//
//   class MyTest : public vyn_test::StorageHostFixture {};
//   TEST_F(MyTest, X) { OfferPolicy("40 8"); auto storage = CreateStorage(); Store(...); }
#ifndef TESTS_SUPPORT_P2P_STORAGE_STORAGE_TEST_HOST_H_
#define TESTS_SUPPORT_P2P_STORAGE_STORAGE_TEST_HOST_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "p2p_file_storage/catalog_records.h"
#include "tests/support/p2p_storage/recording_ask_user_sink.h"
#include "tests/support/p2p_storage/scripted_file_sender.h"
#include "tests/support/p2p_storage/scripted_send_checker.h"
#include "tests/support/policy/policy_test_host.h"
#include "vyn/ask_user_object_manager.h"
#include "vyn/p2p_storage_control.h"
#include "vyn/persistent_p2p_sender.h"

namespace vyn_test {

class StorageHostFixture : public PolicyHostFixture {
 protected:
  StorageHostFixture();
  void TearDown() override;

  // Writes settings with a "P2PStorSend" item that always lets the statistic go (with `params`
  // when given) and offers the policy over them.
  void OfferPolicy(std::optional<std::string> params = std::nullopt);
  // Creates the storage through the module's class table; the result of CreateInstance.
  ozo::ResultCode CreateStorage(ozo::ref_ptr<vyn::IP2PStorageControl>& out);
  // Creates the storage and expects it to succeed.
  ozo::ref_ptr<vyn::IP2PStorageControl> CreateStorage();

  // A stream reading a new file of the data folder that holds `content`.
  ozo::ref_ptr<ozo::IIO> SourceFile(std::string_view content);
  // SendInfo of `content` with `description` through `storage`.
  ozo::ResultCode Store(const ozo::ref_ptr<vyn::IP2PStorageControl>& storage,
                        std::string_view content, bool needs_confirmation = false,
                        std::u16string_view description = u"");
  // The MD5 digest of `content`, by the host's hash.
  vyn::Md5 Md5Of(std::string_view content);

  // The cache folder's path.
  std::string CacheDir() const { return data_.path() + "/p2p_cache"; }
  // The path of the cache file of `md5`.
  std::string CacheFile(const vyn::Md5& md5) const;
  // The names of the files in the cache folder but the catalog, sorted.
  std::vector<std::string> CacheFiles() const;
  // The entries of the catalog file on disk, in file order after sorting by time.
  std::vector<vyn::ElementInfo> SavedCatalog();
  // The events the sink received, as "added <md5>" and "removed <md5>".
  std::vector<std::string> Events() const { return sink_->Events(); }
  // "added <md5>" or "removed <md5>" of `content`.
  std::string Event(std::string_view kind, std::string_view content);

  ozo::ref_ptr<ozo::HostObject<ScriptedSendChecker>> checker_;
  ozo::ref_ptr<ozo::HostObject<ScriptedFileSender>> sender_;
  ozo::ref_ptr<ozo::HostObject<RecordingAskUserSink>> sink_;
  // The dispatcher the storage publishes to.
  ozo::ref_ptr<vyn::IPersistentConfirmedAskUserEvents> events_;
  ozo::ref_ptr<vyn::IVynCheckerEx> policy_;

 private:
  int sources_ = 0;
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_P2P_STORAGE_STORAGE_TEST_HOST_H_
