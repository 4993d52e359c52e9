// The P2P file storage (class id 0x27A23364): a local cache of files that are to be uploaded to
// the service's P2P store.
//
// A host component hands over a file; the storage computes its MD5 digest, asks the product's
// P2P send checker whether it may go, copies it scrambled (crypted_io.h) into the cache folder
// "%DataRoot%/p2p_cache/" under the name of its digest (cache_file_name.h) and lists it in the
// catalog (storage_catalog.h). The upload pass (storage_upload_pass.cpp), run by the storage
// send task, offers the cached objects to the P2P sender; objects that need the user's
// confirmation are announced to the ask-user event subscribers instead, and the user's side
// lists, describes and reads them and removes them when it is done.
//
// Cache folder and files are open to their owner only. Locks, always taken in this order:
// passLock (one upload pass at a time), a digest claim (digest_claims.h), filesLock (shared for
// the work on one object's file, exclusive for garbage collection), catalogLock (inside the
// catalog). Neither filesLock nor catalogLock is held while the send checker, the P2P sender or
// an event sink is called.
#ifndef P2P_FILE_STORAGE_P2P_FILE_STORAGE_IMPL_H_
#define P2P_FILE_STORAGE_P2P_FILE_STORAGE_IMPL_H_

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/file_factory.h"
#include "host/hash_md5.h"
#include "host/p2p_send_checker.h"
#include "ozo/object_factory.h"
#include "ozo/system/sync/rw_lock.h"
#include "p2p_file_storage/cache_key.h"
#include "p2p_file_storage/digest_claims.h"
#include "p2p_file_storage/storage_catalog.h"
#include "p2p_file_storage/storage_limits.h"
#include "platform/file.h"
#include "vyn/ask_user_events.h"
#include "vyn/ask_user_object_manager.h"
#include "vyn/p2p_file_sender.h"
#include "vyn/p2p_storage_control.h"
#include "vyn/persistent_p2p_sender.h"
#include "vynclnt/membership_check.h"

namespace vyn {

// The cache folder before expansion.
inline constexpr char16_t kCacheDirectory[] = u"%DataRoot%/p2p_cache/";
// The statistic whose send decision and parameters govern the storage.
inline constexpr char16_t kStorageStatisticId[] = u"P2PStorSend";
// Bytes copied per read when a file is stored.
inline constexpr uint32_t kCopyChunkSize = 32768;

// The send checker's verdict on one object.
enum class FileVerdict {
  // Leave the object as it is for now.
  Hold = 0,
  // Store it, upload it or offer it.
  Proceed = 1,
  // Do not store it, or remove it.
  Drop = 2,
};

class P2PFileStorageImpl : public IPersistentP2PSender,
                           public IPersistentP2PFileWithInfoSender,
                           public IPersistentConfirmedAskUserObjectManager,
                           public IP2PStorageControl,
                           public ozo::ObjectRootEx<ozo::StoreServiceStrategy> {
 public:
  using Interfaces = ozo::Interfaces<
      ozo::Entry<IPersistentP2PSender, ozo::IObject, IPersistentP2PSender>,
      ozo::Entry<IPersistentP2PFileWithInfoSender, IPersistentP2PFileWithInfoSender>,
      ozo::Entry<IPersistentConfirmedAskUserObjectManager,
                 IPersistentConfirmedAskUserObjectManager>,
      ozo::Entry<IP2PStorageControl, IP2PStorageControl>>;

  // Keeps `locator`, its allocator and tracer; default limits, empty catalog.
  explicit P2PFileStorageImpl(ozo::IServiceLocator* locator);
  // Closes the files lock.
  ~P2PFileStorageImpl();

  // Creates the files lock and the cache folder, reads the cache key, loads the catalog, reads
  // the limits and obtains the services; a failure makes the creation fail.
  ozo::ResultCode FinalConstruct();
  // Writes a changed catalog.
  void FinalRelease();

  // IPersistentP2PSender (vyn/persistent_p2p_sender.h).
  ozo::ResultCode CanSend(uint32_t* limit) override;
  ozo::ResultCode Send(ozo::IIO* file) override;
  // IPersistentP2PFileWithInfoSender.
  ozo::ResultCode CanSendInfo(const ObjectDescription& description, uint32_t* limit) override;
  ozo::ResultCode SendInfo(ozo::IIO* file, const ObjectDescription& description,
                           bool needs_confirmation) override;
  // IPersistentConfirmedAskUserObjectManager (vyn/ask_user_object_manager.h).
  ozo::ResultCode GetObjectList(ozo::types::vector_t<ObjectDigest>& list) override;
  ozo::ResultCode GetObjectInfo(const uint8_t* md5, AskUserObjectInfo* info) override;
  ozo::ResultCode GetObjectBody(const uint8_t* md5, uint64_t offset, uint32_t count,
                                ozo::types::bytes_t& body) override;
  // IP2PStorageControl (vyn/p2p_storage_control.h).
  ozo::ResultCode SendAllFiles() override;
  ozo::ResultCode RemoveObject(const uint8_t* md5) override;

  // The limits in force.
  StorageLimits limits() const { return {catalog_.maxStorSize(), maxFileSize_}; }
  // The expanded cache folder, ending with "/".
  const std::u16string& cacheDirectory() const { return cacheDirectory_; }

 private:
  // Creates the cache folder and reads the cache key, through the host environment.
  void PrepareCacheDirectory();
  // Forgets the catalog entries whose cache file is missing: a process stopped between deleting
  // an evicted, removed or expired object's file and saving the catalog leaves them listed.
  void ForgetEntriesWithoutFiles();
  // Reads the limits from the send policy's parameters of "P2PStorSend"; traces them.
  void ReadLimits();
  // The send checker's verdict on the object that `stream` reads.
  FileVerdict AskFileStatus(ozo::IIO* stream, const ozo::types::wstring_t& description,
                            uint64_t time, const Md5& md5, bool in_cache, bool needs_confirmation);
  // Copies `source` scrambled into the cache file of `md5` and lists it with `type`; returns
  // the entries evicted to make room, whose files the caller deletes once it has given up the
  // claim on `md5` that it holds. A failure deletes the new file.
  std::vector<RemovedEntry> StoreFile(const Md5& md5, uint64_t size,
                                      const ozo::types::wstring_t& description, ozo::IIO* source,
                                      ElementType type);
  // Copies the scrambled bytes of `source` into `file`; the number of bytes copied in `*copied`.
  ozo::ResultCode CopyInto(ozo::IIO& source, platform::FileHandle file, uint64_t* copied);
  // Removes the entry of `md5` with its file and publishes the removal.
  void RemoveEntry(const Md5& md5);
  // Removes the entries older than 30 days with their files and publishes the removals.
  void PurgeExpired();
  // Deletes the cache files of `removed` whose digest is not listed again, each under its
  // digest's claim and the files lock; failures are ignored.
  void DeleteCacheFiles(const std::vector<RemovedEntry>& removed);
  // Publishes OnObjectRemoved for the offered entries of `removed`, in order.
  void PublishRemovals(const std::vector<RemovedEntry>& removed);
  // Deletes the cache folder's files that no entry names.
  void GarbageCollect();
  // Offers, uploads or drops the object of one entry of the pass.
  void TrySendOneFileToP2P(const ElementInfo& entry);
  // A stream of the plain content of the cache file of `md5`.
  ozo::ref_ptr<ozo::IIO> OpenCachedObject(const Md5& md5);
  // The path of the cache file of `md5`.
  std::u16string MakeFilePath(const Md5& md5) const;

  uint32_t maxFileSize_ = kDefaultMaxFileSize;
  ozo::ref_ptr<IP2PFileSender> fileSender_;
  ozo::ref_ptr<ozo::IHashMD5> hash_;
  ozo::ref_ptr<ozo::IFileFactory> fileFactory_;
  ozo::ref_ptr<ozo::IP2PSendChecker> sendChecker_;
  ozo::ref_ptr<IPersistentConfirmedAskUserEvents> events_;
  ozo::ref_ptr<IVynMembershipCheck> membership_;
  std::u16string cacheDirectory_;
  CacheKey cacheKey_ = CacheKey::BuiltIn();
  StorageCatalog catalog_;
  ozo::RWLock filesLock_;
  DigestClaims claims_;
  std::mutex passLock_;
};

// The class factory, built on first request.
ozo::IObjectFactory* P2PFileStorageFactory();

}  // namespace vyn

#endif  // P2P_FILE_STORAGE_P2P_FILE_STORAGE_IMPL_H_
