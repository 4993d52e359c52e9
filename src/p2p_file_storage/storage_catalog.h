// The catalog of the P2P cache: one entry per cached object, kept in memory as a queue ordered by
// storage time (front = oldest) and persisted as "p2p_meta.xml" in the cache directory through
// the host's XML storage and storage serializer (p2p_file_storage/catalog_records.h).
//
// Invariants: the entries are in ascending fileTime order (loading sorts them, new entries are
// appended with the current time); after every successful AddToCatalog the sum of their sizes
// is at most maxStorSize; an md5 is unique as long as callers test with CheckCached before
// adding. Entries are compared by all 16 bytes of md5, and the first match in catalog order
// counts. Time comes from platform::GetSystemTimeAsFileTime.
//
// Lifecycle: created empty by the storage object, which sets maxStorSize and calls LoadStorage
// once while it is constructed; changed by storing, uploading, removal, expiry and eviction;
// written by SaveStorage after each upload pass and when the storage object is released.
// A save writes "p2p_meta.xml.new" beside the catalog file and renames it over the file, so a
// save that fails at any step leaves the catalog saved before, and catalogChanged stays set so
// that the next save writes the entries again.
//
// Concurrency: every operation but LoadStorage takes catalogLock for its work on the entries
// and never holds it across a service call or a file operation. LoadStorage runs before the
// catalog is shared; two SaveStorage calls must not overlap (the storage runs one pass at a time).
#ifndef P2P_FILE_STORAGE_STORAGE_CATALOG_H_
#define P2P_FILE_STORAGE_STORAGE_CATALOG_H_

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/service_locator.h"
#include "host/storage_serializer.h"
#include "host/tracer.h"
#include "host/xml_storage_factory.h"
#include "ozo/ref_ptr.h"
#include "p2p_file_storage/catalog_records.h"
#include "platform/critical_section.h"

namespace vyn {

// The name of the catalog file in the cache directory.
inline constexpr char16_t kCatalogFileName[] = u"p2p_meta.xml";
// The name under which a save writes the new catalog before it replaces the file.
inline constexpr char16_t kCatalogNewFileName[] = u"p2p_meta.xml.new";
// The default total size limit of the cached objects, in bytes (30 MiB).
inline constexpr uint32_t kDefaultMaxStorSize = 0x01E00000;
// Entries older than this many seconds are expired (30 days).
inline constexpr int64_t kCatalogEntryLifetimeSeconds = 2592000;

class StorageCatalog {
 public:
  StorageCatalog() = default;
  StorageCatalog(const StorageCatalog&) = delete;
  StorageCatalog& operator=(const StorageCatalog&) = delete;

  // Sets the total size limit in bytes; called while the storage object is constructed.
  void SetMaxStorSize(uint32_t bytes) { maxStorSize_ = bytes; }
  // The total size limit in bytes.
  uint32_t maxStorSize() const { return maxStorSize_; }
  // True while the entries differ from the catalog file.
  bool catalogChanged() const;

  // A copy of the entry of `md5`, or nullopt.
  std::optional<ElementInfo> FindEntry(const Md5& md5) const;
  // True when an entry of `md5` exists.
  bool HasEntry(const Md5& md5) const;
  // True when an entry of `md5` exists; an Automatic one becomes ConfirmWaiting when
  // `needsConfirmation` is true.
  bool CheckCached(const Md5& md5, bool needsConfirmation);
  // True when an entry of `md5` exists; it becomes ConfirmOffered.
  bool MarkOffered(const Md5& md5);
  // Appends a new entry stored now, after evicting the oldest entries that must make room for
  // it, which are appended to `removed`: Automatic ones, then (for a new entry that needs
  // confirmation) ConfirmWaiting ones, then (for a new ConfirmOffered entry) ConfirmOffered
  // ones. When the entries that may go cannot make room, or `size` exceeds maxStorSize, raises
  // SystemException with rcOutOfSpace and "No space in catalog" and changes nothing.
  void AddToCatalog(const Md5& md5, uint64_t size, std::u16string_view description,
                    ElementType type, std::vector<RemovedEntry>& removed);
  // Removes the first entry of `md5`, appending it to `removed`; false when there is none.
  bool EraseEntry(const Md5& md5, std::vector<RemovedEntry>& removed);
  // Removes the entries at the front that were stored more than 30 days ago, appending them to
  // `removed`; stops at the first entry that is younger, or stored in the future.
  void ExpireOld(std::vector<RemovedEntry>& removed);
  // A copy of all entries in catalog order.
  std::vector<ElementInfo> Snapshot() const;
  // Appends the md5 of every ConfirmOffered entry to `list`, in catalog order.
  void ListOffered(std::vector<Md5>& list) const;

  // Obtains the host's storage serializer and XML storage factory (kept until the catalog goes)
  // and reads the catalog file in `cacheDirectory` (which ends with a separator). A missing
  // service, file or readable content leaves the catalog empty, with a trace line to `tracer`.
  // Entries of an unknown type are dropped (traced, and catalogChanged set so that the next save
  // writes the catalog without them); the rest are sorted by fileTime. Raises only
  // std::bad_alloc.
  void LoadStorage(ozo::IServiceLocator* locator, ozo::ref_ptr<ozo::ITracer> tracer,
                   std::u16string_view cacheDirectory);
  // Writes the entries to the catalog file when they changed and a serializer was obtained. A
  // failure is traced, leaves the file that was saved before and keeps catalogChanged set.
  // Raises only std::bad_alloc.
  void SaveStorage();

 private:
  // Removes the oldest entries of type `victim` while newTotal exceeds maxStorSize; under the
  // lock.
  void EvictByType(ElementType victim, uint64_t& newTotal, std::vector<RemovedEntry>& removed);
  // The first entry of `md5`, or end(); under the lock.
  std::deque<ElementInfo>::iterator Find(const Md5& md5);
  std::deque<ElementInfo>::const_iterator Find(const Md5& md5) const;
  // Writes `record` to the new catalog file and renames it over the catalog file; the code of
  // the step that failed, traced.
  ozo::ResultCode WriteCatalogFile(const MetaInfoType& record);
  // Sets catalogChanged again after a save that did not complete.
  void KeepUnsaved();

  mutable platform::CriticalSection catalogLock_;
  std::deque<ElementInfo> entries_;
  bool catalogChanged_ = false;
  uint32_t maxStorSize_ = kDefaultMaxStorSize;

  ozo::ref_ptr<ozo::ITracer> tracer_;
  ozo::ref_ptr<ozo::IStorageSerializer> serializer_;
  ozo::ref_ptr<ozo::IXmlStorageFactory> xmlFactory_;
  std::u16string catalogPath_;
  std::u16string newCatalogPath_;
};

}  // namespace vyn

#endif  // P2P_FILE_STORAGE_STORAGE_CATALOG_H_
