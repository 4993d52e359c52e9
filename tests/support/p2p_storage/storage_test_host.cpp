/*
 * Builds the surroundings in which a test creates and drives the P2P file storage. The constructor
 * registers the scripted checker, the scripted sender and the event dispatcher with the locator,
 * and OfferPolicy adds the policy; CreateStorage then passes that locator to the storage factory.
 * Store and Md5Of turn text into streams over numbered source files, while CacheFiles and
 * SavedCatalog look at what lies on disk rather than asking the storage object.
 */
#include "tests/support/p2p_storage/storage_test_host.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "host/hash_md5.h"
#include "ozo/file_io.h"
#include "ozo/hex_text.h"
#include "ozo/text.h"
#include "p2p_file_storage/ask_user_event_dispatcher.h"
#include "p2p_file_storage/p2p_file_storage_impl.h"
#include "p2p_file_storage/storage_catalog.h"

namespace vyn_test {

StorageHostFixture::StorageHostFixture()
    : checker_(ozo::MakeHostObject<ScriptedSendChecker>()),
      sender_(ozo::MakeHostObject<ScriptedFileSender>()),
      sink_(ozo::MakeHostObject<RecordingAskUserSink>()) {
  locator()->Add<ozo::IP2PSendChecker>(checker_.get());
  locator()->Add<vyn::IP2PFileSender>(sender_.get());
  ozo::ref_ptr<vyn::IPersistentConfirmedAskUserEventsSubscription> subscription;
  EXPECT_EQ(vyn::AskUserEventDispatcherFactory()->CreateInstance(
                locator(), vyn::IPersistentConfirmedAskUserEventsSubscription::kId,
                subscription.put_void()),
            ozo::rcOk);
  // Subscribed before the dispatcher is registered below, so the sink is in place when the locator
  // first hands the dispatcher out.
  subscription->Subscribe(sink_.get());
  EXPECT_EQ(subscription.As(events_), ozo::rcOk);
  locator()->Add<vyn::IPersistentConfirmedAskUserEvents>(events_.get());
}

void StorageHostFixture::TearDown() {
  policy_.reset();
  events_.reset();
  PolicyHostFixture::TearDown();
}

void StorageHostFixture::OfferPolicy(std::optional<std::string> params) {
  XmlFields fields = {{"id", "P2PStorSend"}, {"probability", "100"}};
  if (params) {
    fields.emplace_back("params", *params);
  }
  WritePlainSettings(Settings({Item(fields)}));
  policy_ = Create();
  locator()->Add<vyn::IVynCheckerEx>(policy_.get());
  locator()->Add<vyn::IVynChecker>(policy_.get());
}

ozo::ResultCode StorageHostFixture::CreateStorage(ozo::ref_ptr<vyn::IP2PStorageControl>& out) {
  return vyn::P2PFileStorageFactory()->CreateInstance(locator(), vyn::IP2PStorageControl::kId,
                                                      out.put_void());
}

ozo::ref_ptr<vyn::IP2PStorageControl> StorageHostFixture::CreateStorage() {
  ozo::ref_ptr<vyn::IP2PStorageControl> storage;
  EXPECT_EQ(CreateStorage(storage), ozo::rcOk);
  return storage;
}

ozo::ref_ptr<ozo::IIO> StorageHostFixture::SourceFile(std::string_view content) {
  // Gives each call its own file (source_0, source_1 and so on), so equal contents or streams
  // still open never share one.
  const std::string path = data_.NarrowPath("source_" + std::to_string(sources_++));
  // The temporary stream closes at the end of this statement, which flushes the content before the
  // file is opened for reading.
  std::ofstream(path, std::ios::binary)
      .write(content.data(), static_cast<std::streamsize>(content.size()));
  ozo::ref_ptr<ozo::IIO> stream;
  EXPECT_EQ(ozo::CreateIOFromFile(ozo::FromUtf8(path), stream.put()), ozo::rcOk);
  return stream;
}

ozo::ResultCode StorageHostFixture::Store(const ozo::ref_ptr<vyn::IP2PStorageControl>& storage,
                                          std::string_view content, bool needs_confirmation,
                                          std::u16string_view description) {
  ozo::ref_ptr<vyn::IPersistentP2PFileWithInfoSender> sender;
  EXPECT_EQ(storage.As(sender), ozo::rcOk);
  ozo::ref_ptr<ozo::IIO> file = SourceFile(content);
  // Borrows the caller's text, which must stay alive until SendInfo returns.
  const vyn::ObjectDescription range{description.data(), description.data() + description.size()};
  return sender->SendInfo(file.get(), range, needs_confirmation);
}

vyn::Md5 StorageHostFixture::Md5Of(std::string_view content) {
  vyn::Md5 md5{};
  ozo::ref_ptr<ozo::IIO> file = SourceFile(content);
  EXPECT_EQ(ozo::QueryService<ozo::IHashMD5>(locator())->CalculateMD5(
                file.get(), ozo::kMd5WholeStream, md5.data()),
            ozo::rcOk);
  return md5;
}

std::string StorageHostFixture::CacheFile(const vyn::Md5& md5) const {
  return CacheDir() + "/" + ozo::HexOfBytes(md5);
}

std::vector<std::string> StorageHostFixture::CacheFiles() const {
  std::vector<std::string> names;
  // Throws when the cache folder does not exist; an empty folder gives an empty list.
  for (const auto& entry : std::filesystem::directory_iterator(CacheDir())) {
    const std::string name = entry.path().filename().string();
    if (name != "p2p_meta.xml") {
      names.push_back(name);
    }
  }
  // The directory is listed in no specified order, so sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<vyn::ElementInfo> StorageHostFixture::SavedCatalog() {
  // A fresh catalog filled from the cache folder shows what was saved, not what a live storage
  // holds in memory.
  vyn::StorageCatalog catalog;
  catalog.LoadStorage(locator(), nullptr, ozo::FromUtf8(CacheDir() + "/"));
  return catalog.Snapshot();
}

std::string StorageHostFixture::Event(std::string_view kind, std::string_view content) {
  // Md5Of writes another source file, so this call uses up a number in sources_ as well.
  return std::string(kind) + " " + ozo::HexOfBytes(Md5Of(content));
}

}  // namespace vyn_test
