/*
 * Keeps one XML document per storage in memory and moves it whole between there and a file or
 * stream. For reading, the factory fetches the bytes, bounded by kXmlStorageMaxDocument, and
 * parses them into a new storage; for creating, it binds an empty storage to its target and writes
 * nothing yet. Work on the document goes through Access, while the saving methods take its text
 * from Snapshot. The mutex covers parsing, Access and the making of the text but not the write
 * that follows, so slow output does not hold up other threads.
 */
#include "refhost/xml/host_xml_storage.h"

#include <filesystem>

#include "host/host_object.h"
#include "ozo/boundary.h"
#include "ozo/text.h"
#include "refhost/files/atomic_file.h"
#include "refhost/files/stream_bytes.h"
#include "refhost/host_result.h"
#include "refhost/xml/xml_document.h"
#include "refhost/xml/xml_record_codec.h"

namespace refhost {
namespace {

// True for a null-terminated path that is not empty.
bool IsPath(const char16_t* path) {
  return path != nullptr && *path != 0;
}

// Hands a new storage to the caller.
ozo::ResultCode Give(ozo::ref_ptr<ozo::HostObject<HostXmlStorage>> storage, ozo::IStorage** out) {
  *out = storage.detach();
  return ozo::rcOk;
}

// A storage read from the document `bytes`, handed out through `out`.
ozo::ResultCode LoadStorage(const std::string& bytes, ozo::IStorage** out) {
  auto storage = ozo::MakeHostObject<HostXmlStorage>();
  ozo::ResultCode rc = storage->Load(bytes);
  // On failure the storage dies with its ref_ptr and `out` keeps the null its callers stored
  // first.
  return ozo::Failed(rc) ? rc : Give(std::move(storage), out);
}

// rcPlatformPathNotFound when the folder of `path` is missing, rcAccessDenied when `path` is a
// folder: a file could never be written there.
ozo::ResultCode CheckWritablePlace(const char16_t* path) {
  std::filesystem::path target(ozo::ToUtf8(path));
  // The error_code overloads do not throw, and a failed lookup reads as "not a directory".
  std::error_code error;
  if (std::filesystem::is_directory(target, error)) {
    return ozo::rcAccessDenied;
  }
  std::filesystem::path folder = target.parent_path();
  // A bare name such as "x.xml" has an empty parent and means the current folder, so there is
  // nothing to check.
  if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
    return ozo::rcPlatformPathNotFound;
  }
  return ozo::rcOk;
}

}  // namespace

ozo::ResultCode HostXmlStorage::Load(std::string_view bytes) {
  return ozo::Boundary(ResultFromCurrentException, [&] {
    std::lock_guard guard(mutex_);
    return ParseDocument(bytes, document_);
  });
}

ozo::ResultCode HostXmlStorage::GetName(ozo::types::string_t& name) {
  name.clear();
  return ozo::rcOk;
}

ozo::ResultCode HostXmlStorage::Snapshot(std::string& text) {
  std::lock_guard guard(mutex_);
  // A document without a record, such as that of a new storage, has nothing to save; failing here
  // keeps an existing target untouched.
  if (!xml::RecordElement(document_)) {
    return ozo::rcNotFound;
  }
  return DocumentText(document_, TextLayout::kIndented, text);
}

ozo::ResultCode HostXmlStorage::Commit() {
  // The constructors set at most one of path_ and stream_, and both are const, so the target stays
  // the same for the storage's whole life.
  if (!path_.empty()) {
    return SaveToFile(path_.c_str());
  }
  if (stream_) {
    return SaveToIO(stream_.get());
  }
  return ozo::rcOk;
}

ozo::ResultCode HostXmlStorage::SaveToFile(const char16_t* path) {
  if (!IsPath(path)) {
    return ozo::rcInvalidArgument;
  }
  return ozo::Boundary(ResultFromCurrentException, [&] {
    std::string text;
    ozo::ResultCode rc = Snapshot(text);
    // The text is complete before the target is opened, and Snapshot has released the lock by now.
    return ozo::Failed(rc) ? rc : WriteFileAtomically(path, text);
  });
}

ozo::ResultCode HostXmlStorage::SaveToIO(ozo::IIO* stream) {
  if (stream == nullptr) {
    return ozo::rcInvalidArgument;
  }
  return ozo::Boundary(ResultFromCurrentException, [&] {
    std::string text;
    ozo::ResultCode rc = Snapshot(text);
    return ozo::Failed(rc) ? rc : WriteStream(stream, text);
  });
}

// The flag is ignored because readers and writers take the same exclusive lock. `work` must not
// call Load, Access or a saving method of this storage: std::mutex cannot be locked twice by one
// thread.
ozo::ResultCode HostXmlStorage::Access(bool, const Work& work) {
  return ozo::Boundary(ResultFromCurrentException, [&] {
    std::lock_guard guard(mutex_);
    return work(document_);
  });
}

ozo::ResultCode HostXmlStorageFactory::CreateXmlStorage(ozo::IStorage** out) {
  if (out == nullptr) {
    return ozo::rcInvalidArgument;
  }
  *out = nullptr;
  return ozo::Boundary(ResultFromCurrentException,
                       [&] { return Give(ozo::MakeHostObject<HostXmlStorage>(), out); });
}

ozo::ResultCode HostXmlStorageFactory::CreateXmlStorageFromFile(const char16_t* path, uint32_t flag,
                                                                ozo::IStorage** out) {
  if (out == nullptr) {
    return ozo::rcInvalidArgument;
  }
  *out = nullptr;
  if (!IsPath(path) || (flag != ozo::kXmlStorageRead && flag != ozo::kXmlStorageCreate)) {
    return ozo::rcInvalidArgument;
  }
  return ozo::Boundary(ResultFromCurrentException, [&] {
    if (flag == ozo::kXmlStorageCreate) {
      // Checked now so that a hopeless path fails at creation; the folder can still vanish later,
      // and then Commit reports it.
      ozo::ResultCode rc = CheckWritablePlace(path);
      return ozo::Failed(rc) ? rc
                             : Give(ozo::MakeHostObject<HostXmlStorage>(std::u16string(path)), out);
    }
    std::string bytes;
    ozo::ResultCode rc = ReadFile(path, ozo::kXmlStorageMaxDocument, bytes);
    if (ozo::Failed(rc)) {
      return rc;
    }
    return LoadStorage(bytes, out);
  });
}

ozo::ResultCode HostXmlStorageFactory::CreateXmlStorageFromIO(ozo::IIO* stream, uint32_t flag,
                                                              ozo::IStorage** out) {
  if (out == nullptr) {
    return ozo::rcInvalidArgument;
  }
  *out = nullptr;
  if (stream == nullptr || (flag != ozo::kXmlStorageRead && flag != ozo::kXmlStorageCreate)) {
    return ozo::rcInvalidArgument;
  }
  return ozo::Boundary(ResultFromCurrentException, [&] {
    if (flag == ozo::kXmlStorageCreate) {
      // The storage holds the stream in its own ref_ptr until it is destroyed, as each Commit
      // writes to it again.
      return Give(ozo::MakeHostObject<HostXmlStorage>(ozo::ref_ptr<ozo::IIO>(stream)), out);
    }
    std::string bytes;
    ozo::ResultCode rc = ReadStream(stream, ozo::kXmlStorageMaxDocument, bytes);
    if (ozo::Failed(rc)) {
      return rc;
    }
    return LoadStorage(bytes, out);
  });
}

}  // namespace refhost
