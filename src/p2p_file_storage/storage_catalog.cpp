// The catalog's entries in memory: look-ups, changes, space accounting and expiry.
#include "p2p_file_storage/storage_catalog.h"

#include <algorithm>
#include <mutex>

#include "ozo/exception.h"
#include "platform/file_time.h"

namespace vyn {

// Holds the entries of the cached objects in one deque, oldest first, and guards them and the
// changed flag with one lock. The public operations take the lock themselves, while Find and
// EvictByType rely on a caller that holds it. Look-ups hand out copies, so no reference into the
// deque outlives the lock. Operations that drop entries only report them in `removed` and touch no
// cache file, which leaves the files to the caller. AddToCatalog does not look for a duplicate, so
// CheckCached has to come first.
bool StorageCatalog::catalogChanged() const {
  std::lock_guard lock(catalogLock_);
  return catalogChanged_;
}

// A linear scan from the front. The iterator is good only while the lock is held, since another
// thread's append or erase would invalidate it.
std::deque<ElementInfo>::iterator StorageCatalog::Find(const Md5& md5) {
  return std::find_if(entries_.begin(), entries_.end(),
                      [&](const ElementInfo& entry) { return entry.md5 == md5; });
}

std::deque<ElementInfo>::const_iterator StorageCatalog::Find(const Md5& md5) const {
  return std::find_if(entries_.begin(), entries_.end(),
                      [&](const ElementInfo& entry) { return entry.md5 == md5; });
}

std::optional<ElementInfo> StorageCatalog::FindEntry(const Md5& md5) const {
  std::lock_guard lock(catalogLock_);
  auto entry = Find(md5);
  if (entry == entries_.end()) {
    return std::nullopt;
  }
  return *entry;
}

bool StorageCatalog::HasEntry(const Md5& md5) const {
  std::lock_guard lock(catalogLock_);
  return Find(md5) != entries_.end();
}

// The type is only ever raised here: a ConfirmWaiting or ConfirmOffered entry keeps its type, and
// a later store without confirmation does not turn it back into Automatic.
bool StorageCatalog::CheckCached(const Md5& md5, bool needsConfirmation) {
  std::lock_guard lock(catalogLock_);
  auto entry = Find(md5);
  if (entry == entries_.end()) {
    return false;
  }
  if (needsConfirmation && entry->type == ElementType::Automatic) {
    entry->type = ElementType::ConfirmWaiting;
    catalogChanged_ = true;
  }
  return true;
}

bool StorageCatalog::MarkOffered(const Md5& md5) {
  std::lock_guard lock(catalogLock_);
  auto entry = Find(md5);
  if (entry == entries_.end()) {
    return false;
  }
  entry->type = ElementType::ConfirmOffered;
  catalogChanged_ = true;
  return true;
}

void StorageCatalog::AddToCatalog(const Md5& md5, uint64_t size, std::u16string_view description,
                                  ElementType type, std::vector<RemovedEntry>& removed) {
  ElementInfo added;
  added.md5 = md5;
  added.fileSize = size;
  added.fileTime = platform::GetSystemTimeAsFileTime();
  added.objInfo.assign(description.data(), description.size());
  added.type = type;

  std::lock_guard lock(catalogLock_);
  // Summed afresh for each new entry, in 64 bits so that adding sizes does not wrap at the 32-bit
  // limit. ConfirmOffered sizes count in total only.
  uint64_t total = 0;
  uint64_t automaticTotal = 0;
  uint64_t waitingTotal = 0;
  for (const ElementInfo& entry : entries_) {
    total += entry.fileSize;
    if (entry.type == ElementType::Automatic) {
      automaticTotal += entry.fileSize;
    } else if (entry.type == ElementType::ConfirmWaiting) {
      waitingTotal += entry.fileSize;
    }
  }
  uint64_t newTotal = total + size;
  if (newTotal > maxStorSize_) {
    // With a limit of 100 and 30 Automatic, 40 ConfirmWaiting and 20 ConfirmOffered bytes, a new
    // object of 60 gives newTotal 150 and excess 50. An Automatic one is refused (30 < 50), a
    // ConfirmWaiting one fits (70 >= 50), and a ConfirmOffered one fits because every entry may go
    // for it.
    uint64_t excess = newTotal - maxStorSize_;
    // An object larger than the whole limit would not fit even in an empty catalog.
    bool room = size <= maxStorSize_ &&
                (type == ElementType::ConfirmOffered ||
                 (type == ElementType::ConfirmWaiting ? automaticTotal + waitingTotal >= excess
                                                      : automaticTotal >= excess));
    if (!room) {
      // Raised before the first eviction, so a refused object costs no existing entry.
      ozo::CheckResult(ozo::rcOutOfSpace, u"No space in catalog");
    }
    // newTotal is passed by reference and shrinks with each eviction, so the later steps run only
    // if there is still too much. In the example the Automatic entries bring 150 down to 120, then
    // ConfirmWaiting ones follow.
    EvictByType(ElementType::Automatic, newTotal, removed);
    if (newTotal > maxStorSize_ && type != ElementType::Automatic) {
      EvictByType(ElementType::ConfirmWaiting, newTotal, removed);
    }
    if (newTotal > maxStorSize_ && type == ElementType::ConfirmOffered) {
      EvictByType(ElementType::ConfirmOffered, newTotal, removed);
    }
  }
  // Appended after the evictions, so the new entry cannot be its own victim and the oldest stays
  // in front.
  entries_.push_back(std::move(added));
  catalogChanged_ = true;
}

void StorageCatalog::EvictByType(ElementType victim, uint64_t& newTotal,
                                 std::vector<RemovedEntry>& removed) {
  auto entry = entries_.begin();
  while (entry != entries_.end() && newTotal > maxStorSize_) {
    if (entry->type != victim) {
      ++entry;
      continue;
    }
    // Recorded before the erase, which destroys the entry. Whole entries go: with an excess of 25
    // and victims of 10, 30 and 5 bytes, the first two are removed and the third stays.
    removed.push_back({entry->md5, entry->type});
    newTotal -= entry->fileSize;
    entry = entries_.erase(entry);
    catalogChanged_ = true;
  }
}

bool StorageCatalog::EraseEntry(const Md5& md5, std::vector<RemovedEntry>& removed) {
  std::lock_guard lock(catalogLock_);
  auto entry = Find(md5);
  if (entry == entries_.end()) {
    return false;
  }
  removed.push_back({entry->md5, entry->type});
  entries_.erase(entry);
  catalogChanged_ = true;
  return true;
}

void StorageCatalog::ExpireOld(std::vector<RemovedEntry>& removed) {
  std::lock_guard lock(catalogLock_);
  const uint64_t now = platform::GetSystemTimeAsFileTime();
  while (!entries_.empty()) {
    const ElementInfo& front = entries_.front();
    // Signed, so that an entry stored in the future (the clock was set back) is young.
    int64_t ageSeconds = static_cast<int64_t>(now - front.fileTime) /
                         static_cast<int64_t>(platform::kFileTimePerSecond);
    // The division drops fractions, so an entry of exactly 2592000 seconds stays and one of
    // 2592001 goes. Stopping here relies on the ascending order: the entries behind are no older.
    if (ageSeconds <= kCatalogEntryLifetimeSeconds) {
      return;
    }
    removed.push_back({front.md5, front.type});
    entries_.pop_front();
    catalogChanged_ = true;
  }
}

// Lets a caller work through the entries without the lock; an entry may have changed or gone by
// the time its copy is used.
std::vector<ElementInfo> StorageCatalog::Snapshot() const {
  std::lock_guard lock(catalogLock_);
  return std::vector<ElementInfo>(entries_.begin(), entries_.end());
}

void StorageCatalog::ListOffered(std::vector<Md5>& list) const {
  std::lock_guard lock(catalogLock_);
  for (const ElementInfo& entry : entries_) {
    if (entry.type == ElementType::ConfirmOffered) {
      list.push_back(entry.md5);
    }
  }
}

}  // namespace vyn
