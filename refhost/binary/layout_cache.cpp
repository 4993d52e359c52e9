#include "refhost/binary/layout_cache.h"

#include <array>

namespace refhost {
namespace {

// Slots per thread: a thread seldom serializes through more caches than this in turn.
constexpr size_t kSlotsPerThread = 4;

std::atomic<uint64_t> next_cache_id{1};

// True once this thread's slots are destroyed (at its exit): a call made later, from the
// destructor of another thread-local object, keeps its snapshot itself.
[[gnu::tls_model("initial-exec")]] thread_local bool slots_gone = false;

// This thread's slots, and the next one to take over for another cache.
struct ThreadSlots {
  ThreadSlots() = default;
  ThreadSlots(const ThreadSlots&) = delete;
  ThreadSlots& operator=(const ThreadSlots&) = delete;
  ~ThreadSlots() {
    slots_gone = true;
    layout_cache_detail::last_cache = 0;
    layout_cache_detail::last_slot = nullptr;
  }

  std::array<LayoutCache::Borrowed, kSlotsPerThread> slots;
  size_t nextVictim = 0;
};

}  // namespace

LayoutCache::LayoutCache(ozo::IStructMetaInfoRegistry& registry)
    : registry_(registry),
      generations_(dynamic_cast<HostRecordRegistry*>(&registry)),
      id_(next_cache_id.fetch_add(1, std::memory_order_relaxed)) {}

LayoutCache::Borrowed* LayoutCache::Slot() {
  if (Borrowed* last = LastSlot(); last != nullptr) {
    return last;
  }
  if (slots_gone) {
    return nullptr;
  }
  thread_local ThreadSlots thread_slots;
  Borrowed* found = nullptr;
  for (Borrowed& slot : thread_slots.slots) {
    if (slot.cache == id_) {
      found = &slot;
    }
  }
  for (size_t tried = 0; found == nullptr && tried < kSlotsPerThread; ++tried) {
    Borrowed& slot = thread_slots.slots[thread_slots.nextVictim];
    thread_slots.nextVictim = (thread_slots.nextVictim + 1) % kSlotsPerThread;
    if (slot.active == 0) {
      slot.cache = id_;
      slot.Take(nullptr, 0);
      found = &slot;
    }
  }
  if (found != nullptr) {
    layout_cache_detail::last_cache = id_;
    layout_cache_detail::last_slot = found;
  }
  return found;
}

std::shared_ptr<const LayoutCache::Snapshot> LayoutCache::Current(uint64_t generation,
                                                                  uint64_t* version) {
  std::lock_guard guard(mutex_);
  if (!current_ || current_->generation < generation) {
    current_ = std::make_shared<const Snapshot>(generation);
    version_.fetch_add(1, std::memory_order_release);
  }
  *version = version_.load(std::memory_order_relaxed);
  return current_;
}

std::shared_ptr<const LayoutCache::Snapshot> LayoutCache::Add(const ozo::StructMetaInfo& meta) {
  // Read before the registry is asked, so that the tag is never newer than the answers.
  const uint64_t generation = generations_->Generation();
  std::lock_guard guard(mutex_);
  if (current_ && current_->generation >= generation && current_->layouts.Find(&meta) != nullptr) {
    return current_;
  }
  auto next = std::make_shared<Snapshot>(generation);
  if (current_ && current_->generation == generation) {
    next->layouts = current_->layouts;
  }
  next->layouts.Build(registry_, meta);
  current_ = std::move(next);
  version_.fetch_add(1, std::memory_order_release);
  return current_;
}

LayoutScope::Held& LayoutScope::Hold() {
  if (!held_) {
    held_ = std::make_unique<Held>();
  }
  return *held_;
}

void LayoutScope::Take() {
  LayoutCache& cache = cache_;
  if (cache.generations_ == nullptr) {
    Hold().own = std::make_unique<LayoutSet>();
    return;
  }
  const uint64_t generation = cache.generations_->Generation();
  const uint64_t version = cache.version_.load(std::memory_order_acquire);
  slot_ = cache.Slot();
  if (slot_ != nullptr && slot_->snapshot && slot_->version == version &&
      slot_->generation == generation) {
    ++slot_->active;
    snapshot_ = slot_->snapshot.get();
    return;
  }
  uint64_t current_version = 0;
  std::shared_ptr<const LayoutCache::Snapshot> current =
      cache.Current(generation, &current_version);
  if (slot_ != nullptr && slot_->active == 0) {
    slot_->Take(std::move(current), current_version);
    ++slot_->active;
    snapshot_ = slot_->snapshot.get();
    return;
  }
  // An outer call on this thread still reads the slot's snapshot: this call keeps its own.
  slot_ = nullptr;
  snapshot_ = current.get();
  Hold().snapshots.push_back(std::move(current));
}

const RecordLayout& LayoutScope::Find(const ozo::StructMetaInfo& meta) {
  if (held_ && held_->own) {
    return held_->own->Build(cache_.registry_, meta);
  }
  const bool slot_snapshot = slot_ != nullptr && snapshot_ == slot_->snapshot.get();
  if (const RecordLayout* found = snapshot_->layouts.Find(&meta); found != nullptr) {
    if (slot_snapshot) {
      slot_->recent[slot_->nextRecent] = {&meta, found};
      slot_->nextRecent = (slot_->nextRecent + 1) % LayoutCache::Borrowed::kRecent;
    }
    return *found;
  }
  // The layouts handed out so far stay valid: the snapshots they belong to are kept until this
  // scope ends.
  std::shared_ptr<const LayoutCache::Snapshot> added = cache_.Add(meta);
  snapshot_ = added.get();
  Hold().snapshots.push_back(std::move(added));
  return *snapshot_->layouts.Find(&meta);
}

}  // namespace refhost
