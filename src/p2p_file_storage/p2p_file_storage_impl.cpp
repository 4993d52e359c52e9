// The storage object: construction, accepting and storing files, removal, expiry and garbage
// collection of the cache folder.
#include "p2p_file_storage/p2p_file_storage_impl.h"

#include <limits>

#include "host/environment.h"
#include "ozo/boundary.h"
#include "ozo/class_factory_slot.h"
#include "ozo/exception.h"
#include "ozo/hex_text.h"
#include "ozo/system/sync/lock_traits.h"
#include "ozo/trace.h"
#include "p2p_file_storage/cache_file_name.h"
#include "p2p_file_storage/crypted_io.h"
#include "platform/file.h"
#include "platform/file_time.h"
#include "vyn/vyn_checker.h"

namespace vyn {
namespace {

// The first size that no longer fits in 32 bits; SendInfo refuses files from here on.
constexpr uint64_t kFourGiB = 0x100000000ull;

// Raises SystemException with the mapped code and `message` unless `error` is success.
void CheckWin32(platform::Win32Error error, std::u16string_view message,
                ozo::SourceLocation where = ozo::SourceLocation::Current()) {
  // `where` is a default argument, so it is evaluated at the call and names the caller's line
  // instead of this one.
  ozo::CheckResult(ozo::ResultFromWin32Error(error), message, where);
}

}  // namespace

P2PFileStorageImpl::P2PFileStorageImpl(ozo::IServiceLocator* locator) : ObjectRootEx(locator) {}

P2PFileStorageImpl::~P2PFileStorageImpl() {
  filesLock_.Destroy();
}

// The steps depend on each other: loading the catalog needs the expanded cache folder, checking
// for missing files needs the loaded catalog, and ReadLimits starts from the catalog's current
// size limit. Each CheckResult raises on failure, and the boundary turns that into the result code
// that fails the creation.
ozo::ResultCode P2PFileStorageImpl::FinalConstruct() {
  return ozo::Boundary(Locator(), "vyn::P2PFileStorageImpl::FinalConstruct", [&] {
    ozo::CheckResult(filesLock_.Create(), u"Can not crate RWLock");
    PrepareCacheDirectory();
    catalog_.LoadStorage(Locator(), Tracer(), cacheDirectory_);
    ForgetEntriesWithoutFiles();
    ReadLimits();
    ozo::CheckResult(ozo::GetService(Locator(), fileSender_), u"Can not get IP2PFileSender");
    ozo::CheckResult(ozo::GetService(Locator(), hash_), u"Can not get IHashMD5");
    ozo::CheckResult(ozo::GetService(Locator(), fileFactory_, ozo::kFileFactoryServiceWord),
                     u"Can not get ozo::IFileFactory");
    ozo::CheckResult(ozo::GetService(Locator(), sendChecker_), u"Can not get AM IP2PSendChecker");
    // The last two services are optional: their absence is traced and leaves the pointer empty, so
    // events_ must be tested before each use.
    if (ozo::Failed(ozo::GetService(Locator(), events_))) {
      VYN_TRACE(Tracer(), ozo::kTraceDetail) << "IPersistentConfirmedAskUserEvent is not supported";
    }
    if (ozo::Failed(ozo::GetService(Locator(), membership_))) {
      VYN_TRACE(Tracer(), ozo::kTraceError) << "IVynMembershipCheck interface is not available!";
    }
  });
}

void P2PFileStorageImpl::PrepareCacheDirectory() {
  ozo::ref_ptr<ozo::IEnvironment> environment;
  ozo::CheckResult(ozo::GetService(Locator(), environment), u"Can not get IEnvironment");
  ozo::types::wstring_t expanded;
  ozo::CheckResult(environment->ExpandEnvironmentString(kCacheDirectory, expanded),
                   u"Can not expand p2p chache dir");
  cacheDirectory_.assign(expanded.begin(), expanded.end());
  cacheKey_ = ReadCacheKeyOrRaise(*environment, Tracer());
  // The cache holds users' files: the folder is open to its owner only.
  const ozo::ResultCode rc =
      ozo::ResultFromWin32Error(platform::CreateOwnerOnlyDirectory(cacheDirectory_));
  // A folder that exists already is accepted as it is. Other failures, such as a missing parent
  // folder, stop the construction.
  if (rc != ozo::rcPlatformAlreadyExists) {
    ozo::CheckResult(rc, u"Can not create storage directory");
  }
}

// Starts from the limits already held, so a missing policy or empty parameters leave them
// unchanged. The code after the branches runs on each of these paths, and the trace therefore
// shows the limits really in force.
void P2PFileStorageImpl::ReadLimits() {
  StorageLimits limits{catalog_.maxStorSize(), maxFileSize_};
  ozo::ref_ptr<IVynCheckerEx> policy;
  if (ozo::Failed(ozo::GetService(Locator(), policy))) {
    VYN_TRACE(Tracer(), ozo::kTraceDetail) << "IVynCheckerEx is not supported";
  } else {
    ozo::types::string_t params;
    if (ozo::Failed(policy->GetParams(kStorageStatisticId, params)) || params.empty()) {
      VYN_TRACE(Tracer(), ozo::kTraceDetail) << "Can not get params from config file";
    } else {
      bool wellFormed = true;
      // The text holds the storage limit and then the file limit, both in MiB. "40 8" gives
      // 41943040 and 8388608 bytes; with "10 20" the file limit comes out as 10485760, no larger
      // than the whole storage.
      limits = ApplyStorageParams(params, limits, &wellFormed);
      if (!wellFormed) {
        VYN_TRACE(Tracer(), ozo::kTraceError)
            << "P2P Storage params must be up to two counts of 0 to " << kMaxLimitMebibytes
            << " MiB; the rest is ignored";
      }
    }
  }
  catalog_.SetMaxStorSize(limits.maxStorSize);
  maxFileSize_ = limits.maxFileSize;
  VYN_TRACE(Tracer(), ozo::kTraceDetail)
      << "P2P Storage params: maxStorSize = " << limits.maxStorSize
      << " maxFileSize = " << limits.maxFileSize;
}

// An exception from saving is turned into a result that is then dropped, so a failed save does not
// escape into the release of the object.
void P2PFileStorageImpl::FinalRelease() {
  try {
    catalog_.SaveStorage();
  } catch (...) {
    ozo::ResultFromException(Locator(), "vyn::P2PFileStorageImpl::FinalRelease");
  }
}

ozo::ResultCode P2PFileStorageImpl::CanSend(uint32_t* limit) {
  return CanSendInfo({}, limit);
}

ozo::ResultCode P2PFileStorageImpl::Send(ozo::IIO* file) {
  return SendInfo(file, {}, false);
}

// The description plays no part in the answer; CanSend passes an empty one.
ozo::ResultCode P2PFileStorageImpl::CanSendInfo(const ObjectDescription&, uint32_t* limit) {
  return ozo::Boundary(Locator(), "vyn::P2PFileStorageImpl::CanSendInfo", [&] {
    if (limit == nullptr) {
      // CheckResult raises here, so the write through `limit` below is not reached with a null
      // pointer.
      ozo::CheckResult(ozo::rcInvalidArgument, u"CanSendInfo needs the limit's output");
    }
    *limit = maxFileSize_;
    // The limit is already written at this point, so the caller gets it even when the answer is
    // rcFalse.
    ozo::ref_ptr<IVynChecker> policy;
    if (ozo::Failed(ozo::GetService(Locator(), policy))) {
      return ozo::rcFalse;
    }
    // Any answer other than rcOk, an error code included, becomes rcFalse.
    return policy->NeedToSend(kStorageStatisticId) == ozo::rcOk ? ozo::rcOk : ozo::rcFalse;
  });
}

// Takes the digest, checks the size, then claims the digest and keeps the claim through the
// catalog lookup, the checker's verdict and the store. Deleting evicted files and publishing
// events come after the claim has been given up.
ozo::ResultCode P2PFileStorageImpl::SendInfo(ozo::IIO* file, const ObjectDescription& description,
                                             bool needs_confirmation) {
  return ozo::Boundary(Locator(), "vyn::P2PFileStorageImpl::SendInfo", [&] {
    VYN_TRACE(Tracer(), ozo::kTraceDetail) << "SendInfo called";
    // Both description pointers may be null, which stands for an empty description; one null
    // pointer alone or a reversed range is refused.
    if (file == nullptr || (description.begin_ == nullptr) != (description.end_ == nullptr) ||
        description.end_ < description.begin_) {
      ozo::CheckResult(ozo::rcInvalidArgument, u"SendInfo needs a file and a description range");
    }
    ozo::CheckResult(file->Seek(0, 0, nullptr), u"Can not seek IO");
    Md5 md5{};
    ozo::CheckResult(hash_->CalculateMD5(file, ozo::kMd5WholeStream, md5.data()),
                     u"Can not get md5 from io");
    uint64_t size = 0;
    ozo::CheckResult(file->GetSize(&size), u"Can not get file size");
    // The limit itself is allowed: with 5242880 in force, a file of 5242880 bytes passes and one
    // of 5242881 is refused before the checker is asked.
    if (size >= kFourGiB || size > maxFileSize_) {
      return ozo::rcInvalidSize;
    }

    const ozo::types::wstring_t text(description.begin_, description.end_);
    ElementType type = ElementType::Automatic;
    std::vector<RemovedEntry> removed;
    {
      // A concurrent store of the same content finishes first; this one then finds its entry.
      DigestClaims::Hold claim(claims_, md5);
      // Content that is listed already is neither sent to the checker nor copied again. The lookup
      // takes `needs_confirmation` because it can change the entry: an automatic object stored
      // again with confirmation becomes ConfirmWaiting.
      if (catalog_.CheckCached(md5, needs_confirmation)) {
        return ozo::rcOk;
      }
      const uint64_t now = platform::GetSystemTimeAsFileTime();
      const FileVerdict verdict = AskFileStatus(file, text, now, md5, false, needs_confirmation);
      // A dropped file still reports rcOk, so the caller cannot tell it from a stored one.
      if (verdict == FileVerdict::Drop) {
        return ozo::rcOk;
      }
      // Hold matters only with confirmation, where it makes the object ConfirmWaiting instead of
      // ConfirmOffered. Without confirmation a held file is stored as Automatic, just like one
      // that may proceed.
      if (needs_confirmation) {
        type = verdict == FileVerdict::Proceed ? ElementType::ConfirmOffered
                                               : ElementType::ConfirmWaiting;
      }
      removed = StoreFile(md5, size, text, file, type);
    }
    // Runs outside the claim's scope because it claims the evicted digests one by one. Two threads
    // that each kept a claim while waiting for the other's digest would block each other for good.
    DeleteCacheFiles(removed);
    PublishRemovals(removed);
    // Announced last, when the file and its entry exist and the removals that made room for it
    // have been published.
    if (type == ElementType::ConfirmOffered && events_) {
      events_->OnObjectAdded(md5.data());
    }
    return ozo::rcOk;
  });
}

FileVerdict P2PFileStorageImpl::AskFileStatus(ozo::IIO* stream,
                                              const ozo::types::wstring_t& description,
                                              uint64_t time, const Md5& md5, bool in_cache,
                                              bool needs_confirmation) {
  // Hashing or an earlier read may have left the stream at its end, so the checker gets it
  // rewound.
  ozo::CheckResult(stream->Seek(0, 0, nullptr), u"Can not seek IO");
  const uint32_t flags = (in_cache ? ozo::kP2PCheckInCache : 0) |
                         (needs_confirmation ? ozo::kP2PCheckNeedsConfirmation : 0);
  uint32_t answer = 0;
  ozo::CheckResult(
      sendChecker_->GetFileStatus(stream, description, time, flags, md5.data(), &answer),
      u"Can not get file status from AM");
  switch (answer) {
    case ozo::kP2PHold:
      return FileVerdict::Hold;
    case ozo::kP2PDrop:
      return FileVerdict::Drop;
    // Answers other than hold and drop, unknown values included, count as Proceed.
    default:
      return FileVerdict::Proceed;
  }
}

std::vector<RemovedEntry> P2PFileStorageImpl::StoreFile(const Md5& md5, uint64_t size,
                                                        const ozo::types::wstring_t& description,
                                                        ozo::IIO* source, ElementType type) {
  std::vector<RemovedEntry> removed;
  // Shared, so stores of different digests can run side by side, while garbage collection is kept
  // out during the time the new file exists without a catalog entry.
  ozo::SharedLockGuard hold(filesLock_);
  const std::u16string path = MakeFilePath(md5);
  platform::FileHandle handle = platform::kInvalidFileHandle;
  CheckWin32(platform::OpenFile(path, platform::kCreateAlways,
                                platform::kAccessWrite | platform::kOwnerOnly, &handle),
             u"Can not create file");
  platform::ScopedFile file(handle);
  // The try block starts only after the file was opened: when opening fails, nothing has been
  // created here and nothing is deleted.
  try {
    ozo::ref_ptr<ozo::IIO> crypted;
    ozo::CheckResult(CreateCryptedIO(Locator(), source, cacheKey_, crypted.put()),
                     u"Can not create CryptedIO");
    // Reading from `crypted` pulls bytes from `source` and returns them scrambled. Scrambling
    // keeps the length, which is why the copied count can be compared with the plain size below.
    ozo::CheckResult(crypted->Seek(0, 0, nullptr), u"Can not seek IO");
    uint64_t copied = 0;
    ozo::ResultCode rc = CopyInto(*crypted, file.get(), &copied);
    // A file that changed after its digest was taken is not cached under that digest.
    if (ozo::Succeeded(rc) && copied != size) {
      rc = ozo::rcUnspecifiedError;
    }
    ozo::CheckResult(rc, u"Can not copy file");
    // Closed explicitly so that an error reported only on closing fails the store before the entry
    // is listed.
    CheckWin32(file.Close(), u"Can not close file");
    // Listed last, so an entry never names a half-written file. When the catalog has no room it
    // raises, and the handler below deletes the file.
    catalog_.AddToCatalog(md5, size, description, type, removed);
  } catch (...) {
    // Nothing lists the new file: it goes at once instead of waiting for garbage collection.
    file.reset();
    platform::DeleteFile(path);
    throw;
  }
  return removed;
}

// Copies until a read succeeds with zero bytes. If each read fills the buffer, 80000 bytes go over
// in chunks of 32768, 32768 and 14464. `*copied` is only added to, so the caller must set it to
// zero first.
ozo::ResultCode P2PFileStorageImpl::CopyInto(ozo::IIO& source, platform::FileHandle file,
                                             uint64_t* copied) {
  std::vector<uint8_t> buffer(kCopyChunkSize);
  for (;;) {
    uint32_t read = 0;
    const ozo::ResultCode rc = source.Read(buffer.data(), kCopyChunkSize, &read);
    if (ozo::Failed(rc) || read == 0) {
      return rc;
    }
    uint32_t written = 0;
    const platform::Win32Error error = platform::WriteFile(file, buffer.data(), read, &written);
    if (error != platform::kErrorSuccess) {
      return ozo::ResultFromWin32Error(error);
    }
    // A short write is treated as a failure instead of being continued.
    if (written < read) {
      return ozo::rcUnspecifiedError;
    }
    *copied += read;
  }
}

void P2PFileStorageImpl::DeleteCacheFiles(const std::vector<RemovedEntry>& removed) {
  for (const RemovedEntry& entry : removed) {
    // The claim is taken before the files lock, as everywhere, and both are given up before the
    // next entry, so only one claim is held at a time.
    DigestClaims::Hold claim(claims_, entry.md5);
    ozo::SharedLockGuard hold(filesLock_);
    // A store of the same content may have listed it again after it was removed.
    if (!catalog_.HasEntry(entry.md5)) {
      // The result is ignored: a file that stays behind has no entry, so GarbageCollect finds it
      // later.
      platform::DeleteFile(MakeFilePath(entry.md5));
    }
  }
}

void P2PFileStorageImpl::PublishRemovals(const std::vector<RemovedEntry>& removed) {
  if (!events_) {
    return;
  }
  for (const RemovedEntry& entry : removed) {
    // Only offered objects were announced with OnObjectAdded, so only their removal is published.
    if (entry.type == ElementType::ConfirmOffered) {
      events_->OnObjectRemoved(entry.md5.data());
    }
  }
}

// The entry must go first, because DeleteCacheFiles keeps the file of a digest that is still
// listed. For an unknown digest `removed` stays empty and the other two calls do nothing.
void P2PFileStorageImpl::RemoveEntry(const Md5& md5) {
  std::vector<RemovedEntry> removed;
  catalog_.EraseEntry(md5, removed);
  DeleteCacheFiles(removed);
  PublishRemovals(removed);
}

ozo::ResultCode P2PFileStorageImpl::RemoveObject(const uint8_t* md5) {
  return ozo::Boundary(Locator(), "vyn::P2PFileStorageImpl::RemoveObject", [&] {
    if (md5 == nullptr) {
      ozo::CheckResult(ozo::rcInvalidArgument, u"RemoveObject needs the digest");
    }
    VYN_TRACE(Tracer(), ozo::kTraceDetail)
        << "RemoveObject called for md5 " << ozo::HexOfBytes(md5, ozo::kMd5Size);
    Md5 digest{};
    // Reads a whole digest from `md5`, so the caller must supply that many bytes.
    std::copy(md5, md5 + digest.size(), digest.begin());
    RemoveEntry(digest);
  });
}

// Follows the same order as RemoveEntry: entries, then files, then events.
void P2PFileStorageImpl::PurgeExpired() {
  std::vector<RemovedEntry> removed;
  catalog_.ExpireOld(removed);
  DeleteCacheFiles(removed);
  PublishRemovals(removed);
}

// Called from FinalConstruct before events_ is obtained, so the entries dropped here are not
// announced to subscribers.
void P2PFileStorageImpl::ForgetEntriesWithoutFiles() {
  std::vector<RemovedEntry> removed;
  for (const ElementInfo& entry : catalog_.Snapshot()) {
    platform::FileHandle handle = platform::kInvalidFileHandle;
    const platform::Win32Error error = platform::OpenFile(
        MakeFilePath(entry.md5), platform::kOpenExisting, platform::kAccessRead, &handle);
    // Opening serves only as a test of existence. Errors other than a missing file or path, such
    // as denied access, keep the entry.
    if (error == platform::kErrorSuccess) {
      platform::CloseFile(handle);
    } else if (error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound) {
      catalog_.EraseEntry(entry.md5, removed);
      VYN_TRACE(Tracer(), ozo::kTraceError)
          << "The cache file of md5 " << ozo::HexOfBytes(entry.md5.data(), entry.md5.size())
          << " is missing; its catalog entry is dropped";
    }
  }
}

void P2PFileStorageImpl::GarbageCollect() {
  // The boundary's result is dropped: a failed collection does not disturb the caller.
  ozo::Boundary(Locator(), "vyn::P2PFileStorageImpl::GarbageCollect", [&] {
    // Waits for running stores and deletions and holds off new ones. Otherwise a file that is
    // written but not yet listed would look like an orphan.
    ozo::ExclusiveLockGuard hold(filesLock_);
    // By their names as listed: the folder may tell upper-case names from lower-case ones.
    std::vector<std::u16string> orphans;
    {
      // The search lives in its own scope, so it has ended before files are deleted from the
      // folder it lists.
      platform::DirectorySearch search;
      CheckWin32(search.Open(cacheDirectory_), u"Can not open file enumerator");
      platform::DirectoryEntry entry;
      for (;;) {
        const platform::Win32Error error = search.Next(&entry);
        if (error == platform::kErrorNoMoreFiles) {
          break;
        }
        CheckWin32(error, u"Can not enumerate files");
        // Every entry is examined; the folder's own names are passed over by name.
        if (entry.name == u"." || entry.name == u".." ||
            (entry.attributes &
             (platform::kFileAttributeDirectory | platform::kFileAttributeReparsePoint)) != 0 ||
            entry.name == kCatalogFileName) {
          continue;
        }
        const std::optional<Md5> md5 = ParseFileName(entry.name);
        // Files whose names do not parse as a digest are left alone; only digest names without an
        // entry are collected.
        if (md5 && !catalog_.HasEntry(*md5)) {
          orphans.push_back(entry.name);
        }
      }
    }
    for (const std::u16string& name : orphans) {
      platform::DeleteFile(cacheDirectory_ + name);
    }
  });
}

std::u16string P2PFileStorageImpl::MakeFilePath(const Md5& md5) const {
  // Plain concatenation works because the cache folder ends with "/".
  return cacheDirectory_ + CacheFileName(md5);
}

ozo::IObjectFactory* P2PFileStorageFactory() {
  return ozo::ClassFactorySlot<P2PFileStorageImpl>::Get();
}

}  // namespace vyn
