// The catalog file "p2p_meta.xml": reading it at construction and replacing it after changes.
#include <algorithm>
#include <mutex>
#include <utility>

#include "ozo/ser_obj_ref.h"
#include "ozo/trace.h"
#include "p2p_file_storage/storage_catalog.h"
#include "platform/file.h"
#include "platform/replace_file.h"

namespace vyn {
namespace {

// Reads the catalog file into memory once and later writes it back by way of a second file that
// takes its place. LoadStorage must run first, because it sets the paths and services that
// SaveStorage uses; without a serializer a save does nothing. A save copies the entries under the
// lock and does the file work on the copy, so other threads can go on changing the catalog
// meanwhile.
bool IsKnownType(ElementType type) {
  return type == ElementType::Automatic || type == ElementType::ConfirmWaiting ||
         type == ElementType::ConfirmOffered;
}

}  // namespace

// Every failure returns before entries_ is touched, so a new storage object starts empty. Services
// obtained by then are kept: when only the catalog file is missing, a later save can still create
// it.
void StorageCatalog::LoadStorage(ozo::IServiceLocator* locator, ozo::ref_ptr<ozo::ITracer> tracer,
                                 std::u16string_view cacheDirectory) {
  tracer_ = std::move(tracer);
  catalogPath_ = std::u16string(cacheDirectory) + kCatalogFileName;
  newCatalogPath_ = std::u16string(cacheDirectory) + kCatalogNewFileName;

  ozo::ResultCode rc = ozo::GetService(locator, serializer_);
  if (ozo::Failed(rc)) {
    VYN_TRACE(tracer_, ozo::kTraceDetail)
        << "Error creating ozo::IStorageSerializer in LoadStorage" << ozo::GetResultCodeMessage(rc);
    return;
  }
  rc = ozo::GetService(locator, xmlFactory_);
  ozo::ref_ptr<ozo::IStorage> storage;
  if (ozo::Succeeded(rc)) {
    rc = xmlFactory_->CreateXmlStorageFromFile(catalogPath_.c_str(), ozo::kXmlStorageRead,
                                               storage.put());
  }
  if (ozo::Failed(rc)) {
    VYN_TRACE(tracer_, ozo::kTraceError)
        << "Error creating ozo::IStorage in LoadStorage" << ozo::GetResultCodeMessage(rc);
    return;
  }
  // Deserialized into a local record, so content that fails halfway never reaches the catalog.
  MetaInfoType loaded;
  const ozo::StructMetaInfo* meta = ozo::RecordMeta<MetaInfoType>();
  ozo::SerObjRef target{&loaded, meta, nullptr};
  rc = serializer_->Deserialize(storage.get(), &target, meta);
  storage.reset();
  if (ozo::Failed(rc)) {
    VYN_TRACE(tracer_, ozo::kTraceError)
        << "Can not deserialize persistent data in LoadStorage" << ozo::GetResultCodeMessage(rc);
    return;
  }

  std::deque<ElementInfo> entries;
  uint32_t dropped = 0;
  for (ElementInfo& entry : loaded.elems) {
    if (IsKnownType(entry.type)) {
      entries.push_back(std::move(entry));
    } else {
      ++dropped;
    }
  }
  // ExpireOld stops at the first young entry and eviction takes the first match, so both need the
  // oldest in front. Times 300, 100, 200 become 100, 200, 300; entries with equal times keep their
  // order in the file.
  std::stable_sort(entries.begin(), entries.end(), [](const ElementInfo& a, const ElementInfo& b) {
    return a.fileTime < b.fileTime;
  });
  if (dropped != 0) {
    // Such an entry would never be evicted nor uploaded; its cache file becomes an orphan.
    VYN_TRACE(tracer_, ozo::kTraceError)
        << "Dropped " << dropped << " catalog entries of unknown type in LoadStorage";
  }
  std::lock_guard lock(catalogLock_);
  entries_ = std::move(entries);
  // Reordering alone does not mark the catalog as changed; only dropped entries do.
  catalogChanged_ = dropped != 0;
}

void StorageCatalog::SaveStorage() {
  if (!serializer_ || !catalogChanged()) {
    return;
  }
  // Reached when the serializer was found but the factory was not. The changed flag stays set.
  if (!xmlFactory_) {
    VYN_TRACE(tracer_, ozo::kTraceError) << "Error creating ozo::IStorage "
                                         << ozo::GetResultCodeMessage(ozo::rcInterfaceNotSupported);
    return;
  }
  MetaInfoType record;
  {
    std::lock_guard lock(catalogLock_);
    record.elems.assign(entries_.begin(), entries_.end());
    // Cleared under the same lock as the copy and before the write. An entry added during the
    // write sets the flag again and is saved next time; clearing it afterwards would lose that
    // change.
    catalogChanged_ = false;
  }
  if (ozo::Failed(WriteCatalogFile(record))) {
    KeepUnsaved();
  }
}

ozo::ResultCode StorageCatalog::WriteCatalogFile(const MetaInfoType& record) {
  ozo::ref_ptr<ozo::IStorage> storage;
  ozo::ResultCode rc = xmlFactory_->CreateXmlStorageFromFile(newCatalogPath_.c_str(),
                                                             ozo::kXmlStorageCreate, storage.put());
  if (ozo::Failed(rc)) {
    VYN_TRACE(tracer_, ozo::kTraceError)
        << "Error creating ozo::IStorage " << ozo::GetResultCodeMessage(rc);
    return rc;
  }
  const ozo::StructMetaInfo* meta = ozo::RecordMeta<MetaInfoType>();
  // SerObjRef takes a mutable pointer because Deserialize fills a record through the same type,
  // hence the cast for a record that is only to be written out.
  ozo::SerObjRef source{const_cast<MetaInfoType*>(&record), meta, nullptr};
  rc = serializer_->Serialize(storage.get(), &source, meta);
  // Released before the rename, so that this function no longer holds the new file when it is
  // moved over the catalog.
  storage.reset();
  if (ozo::Failed(rc)) {
    VYN_TRACE(tracer_, ozo::kTraceError)
        << "Can not serialize persistent data " << ozo::GetResultCodeMessage(rc);
  } else {
    // The catalog saved before stays in place until the new one is complete.
    rc = ozo::ResultFromWin32Error(platform::ReplaceFile(newCatalogPath_, catalogPath_));
    if (ozo::Failed(rc)) {
      VYN_TRACE(tracer_, ozo::kTraceError)
          << "Can not replace the catalog file " << ozo::GetResultCodeMessage(rc);
    }
  }
  // Covers a failed serialization as well as a failed replacement, so no partial new file is left
  // behind. The result of the deletion is ignored, and rc still names the step that failed.
  if (ozo::Failed(rc)) {
    platform::DeleteFile(newCatalogPath_);
  }
  return rc;
}

// Needed because SaveStorage clears the flag before it writes. The next save then takes the
// entries as they are at that time, not the failed copy.
void StorageCatalog::KeepUnsaved() {
  std::lock_guard lock(catalogLock_);
  catalogChanged_ = true;
}

}  // namespace vyn
