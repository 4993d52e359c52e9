// The storage object's outgoing side: the upload pass over the catalog and the ask-user queries.
#include <algorithm>
#include <limits>

#include "ozo/boundary.h"
#include "ozo/exception.h"
#include "ozo/file_io.h"
#include "ozo/hex_text.h"
#include "ozo/system/sync/lock_traits.h"
#include "ozo/trace.h"
#include "p2p_file_storage/crypted_io.h"
#include "p2p_file_storage/p2p_file_storage_impl.h"
#include "platform/file_time.h"

namespace vyn {
namespace {

// The digest at `md5`; raises rcInvalidArgument for a null pointer.
Md5 DigestAt(const uint8_t* md5) {
  if (md5 == nullptr) {
    ozo::CheckResult(ozo::rcInvalidArgument, u"The object's digest is missing");
  }
  Md5 digest{};
  // Copies digest.size() bytes. No length comes with the pointer, so the caller must provide that
  // many.
  std::copy(md5, md5 + digest.size(), digest.begin());
  return digest;
}

// Whole seconds from `stored` to `now`, low 32 bits; 0 for a time in the future.
uint32_t StorageSeconds(uint64_t stored, uint64_t now) {
  // The unsigned difference is read as signed, so a stored time later than `now` turns negative
  // instead of becoming a huge age.
  const int64_t age = static_cast<int64_t>(now - stored);
  if (age <= 0) {
    return 0;
  }
  // Division drops the fraction: an age of 2.5 seconds gives 2.
  return static_cast<uint32_t>(static_cast<uint64_t>(age) / platform::kFileTimePerSecond);
}

}  // namespace

ozo::ResultCode P2PFileStorageImpl::SendAllFiles() {
  return ozo::Boundary(Locator(), "vyn::P2PFileStorageImpl::SendAllFiles", [&] {
    // Two passes at once would write the catalog file together.
    std::lock_guard pass(passLock_);
    VYN_TRACE(Tracer(), ozo::kTraceDetail) << "SendAllFiles called";
    // Runs before the snapshot is taken, so entries it removes are not sent or offered in this
    // pass.
    PurgeExpired();
    // Walks a copy of the entries, because handling one may remove it from the catalog or change
    // its type.
    for (const ElementInfo& entry : catalog_.Snapshot()) {
      // Each entry is handled inside a Boundary of its own whose result is dropped, so a failure
      // raised for one file does not end the loop.
      TrySendOneFileToP2P(entry);
    }
    // One save after the loop records the removals and type changes of the whole pass.
    catalog_.SaveStorage();
    GarbageCollect();
  });
}

ozo::ref_ptr<ozo::IIO> P2PFileStorageImpl::OpenCachedObject(const Md5& md5) {
  const std::u16string path = MakeFilePath(md5);
  ozo::ref_ptr<ozo::IIO> file;
  ozo::CheckResult(fileFactory_->CreateFileIO(path.c_str(), ozo::kFileRead, ozo::kFileRead,
                                              ozo::kOpenExisting, 0, file.put()),
                   u"Can not create IO from file");
  ozo::ref_ptr<ozo::IIO> crypted;
  ozo::CheckResult(CreateCryptedIO(Locator(), file.get(), cacheKey_, crypted.put()),
                   u"Can not create CryptedIO");
  // The local file reference ends here, leaving the wrapper as what keeps the cache file open.
  // Callers close the file by releasing the wrapper.
  return crypted;
}

void P2PFileStorageImpl::TrySendOneFileToP2P(const ElementInfo& entry) {
  ozo::Boundary(Locator(), "vyn::P2PFileStorageImpl::TrySendOneFileToP2P", [&] {
    ozo::ref_ptr<ozo::IIO> crypted = OpenCachedObject(entry.md5);
    const FileVerdict verdict =
        AskFileStatus(crypted.get(), entry.objInfo, entry.fileTime, entry.md5, true,
                      entry.type != ElementType::Automatic);
    // Hold leaves both the entry and its file in place, so a later pass asks again.
    if (verdict == FileVerdict::Hold) {
      return;
    }
    if (verdict == FileVerdict::Drop) {
      // The cache file is closed before it is deleted.
      crypted.reset();
      RemoveEntry(entry.md5);
      return;
    }
    // Automatic entries go to the P2P service without asking the user, waiting ones are announced,
    // and offered ones have been announced already.
    switch (entry.type) {
      case ElementType::Automatic: {
        const uint32_t storageTime =
            StorageSeconds(entry.fileTime, platform::GetSystemTimeAsFileTime());
        uint32_t blockSize = 0;
        // Preset to no answer. Anything but the two answers handled below keeps the entry cached
        // for a later pass.
        uint32_t answer = kP2PAnswerNone;
        ozo::CheckResult(fileSender_->HaveFile(entry.md5.data(), entry.fileSize, storageTime,
                                               &blockSize, &answer),
                         u"Can not ask P2P service");
        if (answer == kP2PAnswerCanDelete) {
          crypted.reset();
          RemoveEntry(entry.md5);
        } else if (answer == kP2PAnswerSendFile) {
          if (membership_ && membership_->IsMember() != ozo::rcOk) {
            VYN_TRACE(Tracer(), ozo::kTraceDetail)
                << "User is not a Vyn Membership. Sending to P2P is skipped";
            return;
          }
          // AskFileStatus was given this same stream and may have moved its position, so sending
          // starts from the beginning explicitly.
          ozo::CheckResult(crypted->Seek(0, 0, nullptr), u"Can not seek IO");
          ozo::CheckResult(fileSender_->SendFileInBlocks(entry.md5.data(), entry.fileSize,
                                                         blockSize, crypted.get()),
                           u"Can not send file to P2P");
          // Reached only after the send succeeded, since CheckResult raises otherwise. A failed
          // send therefore keeps the entry and its file for another try.
          crypted.reset();
          RemoveEntry(entry.md5);
        }
        break;
      }
      case ElementType::ConfirmWaiting:
        // Announcing does not need the content, so the file is closed before the event handler
        // runs.
        crypted.reset();
        // MarkOffered returns false when the entry has left the catalog since the snapshot, and
        // then no event is raised. The new type also keeps later passes from announcing the object
        // again.
        if (catalog_.MarkOffered(entry.md5) && events_) {
          events_->OnObjectAdded(entry.md5.data());
        }
        break;
      case ElementType::ConfirmOffered:
        break;
    }
  });
}

ozo::ResultCode P2PFileStorageImpl::GetObjectList(ozo::types::vector_t<ObjectDigest>& list) {
  return ozo::Boundary(Locator(), "vyn::P2PFileStorageImpl::GetObjectList", [&] {
    VYN_TRACE(Tracer(), ozo::kTraceDetail) << "GetObjectList called";
    std::vector<Md5> offered;
    catalog_.ListOffered(offered);
    // Appends to the caller's list and keeps what it already holds.
    list.insert(list.end(), offered.begin(), offered.end());
  });
}

ozo::ResultCode P2PFileStorageImpl::GetObjectInfo(const uint8_t* md5, AskUserObjectInfo* info) {
  return ozo::Boundary(Locator(), "vyn::P2PFileStorageImpl::GetObjectInfo", [&] {
    const Md5 digest = DigestAt(md5);
    if (info == nullptr) {
      ozo::CheckResult(ozo::rcInvalidArgument, u"GetObjectInfo needs the information's output");
    }
    VYN_TRACE(Tracer(), ozo::kTraceDetail)
        << "GetObjectInfo from storage called for md5 " << ozo::HexOfBytes(digest);
    const std::optional<ElementInfo> entry = catalog_.FindEntry(digest);
    // For an unknown digest `info` is left untouched.
    if (!entry) {
      VYN_TRACE(Tracer(), ozo::kTraceDetail) << "No object in cache";
      return ozo::rcNotFound;
    }
    info->md5 = entry->md5;
    info->objInfo = entry->objInfo;
    info->fileSize = entry->fileSize;
    info->fileTime = entry->fileTime;
    return ozo::rcOk;
  });
}

ozo::ResultCode P2PFileStorageImpl::GetObjectBody(const uint8_t* md5, uint64_t offset,
                                                  uint32_t count, ozo::types::bytes_t& body) {
  return ozo::Boundary(Locator(), "vyn::P2PFileStorageImpl::GetObjectBody", [&] {
    const Md5 digest = DigestAt(md5);
    VYN_TRACE(Tracer(), ozo::kTraceDetail)
        << "GetObjectBody from storage called for md5 " << ozo::HexOfBytes(digest);
    // Asking the catalog first lets an unknown digest answer rcNotFound instead of failing when
    // its file is opened.
    if (!catalog_.FindEntry(digest)) {
      VYN_TRACE(Tracer(), ozo::kTraceDetail) << "No object in cache";
      return ozo::rcNotFound;
    }
    // Shared, so several reads can run side by side while exclusive holders of filesLock_ are kept
    // out. Declared before `crypted`, so the file is closed before the lock is released.
    ozo::SharedLockGuard hold(filesLock_);
    ozo::ref_ptr<ozo::IIO> crypted = OpenCachedObject(digest);
    uint64_t size = 0;
    ozo::CheckResult(crypted->GetSize(&size), u"Can not read from IO");
    // The caller's count is bounded by what the file holds, so a large count allocates nothing.
    const uint64_t left = offset < size ? size - offset : 0;
    // With a size of 100, an offset of 90 and a count of 50, `left` is 10 and 10 bytes are read.
    // The smaller value cannot exceed `count`, so it fits 32 bits.
    const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(count, left));
    body.assign(wanted, 0);
    // An offset at or past the end, or a count of 0, succeeds with an empty body. Seek below
    // therefore gets only offsets inside the file.
    if (wanted == 0) {
      return ozo::rcOk;
    }
    ozo::CheckResult(crypted->Seek(0, static_cast<int64_t>(offset), nullptr),
                     u"Can not seek in IO");
    uint32_t done = 0;
    while (done < wanted) {
      uint32_t read = 0;
      ozo::CheckResult(crypted->Read(body.data() + done, wanted - done, &read),
                       u"Can not read from IO");
      // Read may deliver less than asked, so the loop goes on until it has everything or a read
      // brings nothing.
      if (read == 0) {
        break;
      }
      done += read;
    }
    // Cuts off the zero-filled tail when the stream ended early, so the body holds just the bytes
    // that were read.
    body.resize(done);
    return ozo::rcOk;
  });
}

}  // namespace vyn
