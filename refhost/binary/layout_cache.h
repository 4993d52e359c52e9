// The record layouts of one binary serializer, built once per record type and shared by every
// thread. The layouts depend on what the registry answers for nested record types, so they are
// kept in immutable snapshots tagged with the registry's generation (HostRecordRegistry::
// Generation): a registration or unregistration that can change an answer makes the next call
// start a fresh snapshot. A snapshot grows by copy under a mutex when a call meets a record type
// it lacks, and is published by counting up a version.
//
// A call reads its snapshot without a lock: each thread keeps a reference to the snapshots of
// the last few caches it used, and takes a new one (under the mutex) only when the version or
// the generation has moved on. A snapshot lives while the cache or a thread still holds it.
//
// A registry of another kind tells no generation; its layouts are then built afresh for each
// call. Blocks that were never registered are taken to stay as they are while the serializer
// lives (record types declared in a binary are).
//
//   LayoutCache cache(registry);
//   LayoutScope layouts(cache);            // one per encode or decode
//   const RecordLayout& layout = layouts.Layout(meta);
#ifndef REFHOST_BINARY_LAYOUT_CACHE_H_
#define REFHOST_BINARY_LAYOUT_CACHE_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "host/struct_meta_info_registry.h"
#include "ozo/meta_info.h"
#include "refhost/binary/host_record_registry.h"
#include "refhost/binary/record_layout.h"

namespace refhost {

class LayoutCache {
 public:
  // A cache of the layouts built from the answers of `registry`, which must outlive it.
  explicit LayoutCache(ozo::IStructMetaInfoRegistry& registry);
  LayoutCache(const LayoutCache&) = delete;
  LayoutCache& operator=(const LayoutCache&) = delete;

  // The registry the layouts come from.
  ozo::IStructMetaInfoRegistry& Registry() const { return registry_; }

  // A thread's reference to the snapshot of one cache.
  struct Borrowed;

 private:
  friend class LayoutScope;

  // The layouts built with the answers of the registry at `generation`.
  struct Snapshot {
    explicit Snapshot(uint64_t generation_number) : generation(generation_number) {}
    uint64_t generation;
    LayoutSet layouts;
  };
  // This thread's slot for this cache, taken over from another cache when needed; null when
  // every slot is in use by a call in progress.
  Borrowed* Slot();
  // Slot() when this thread used this cache last, else null.
  Borrowed* LastSlot() const;
  // The published snapshot and its version, first replaced by an empty one when it is older
  // than `generation`.
  std::shared_ptr<const Snapshot> Current(uint64_t generation, uint64_t* version);
  // A published snapshot that has a layout for `meta`, built into a copy of the current one.
  std::shared_ptr<const Snapshot> Add(const ozo::StructMetaInfo& meta);

  // What a call reads first, together.
  ozo::IStructMetaInfoRegistry& registry_;
  // The registry's generation, when it tells one.
  HostRecordRegistry* const generations_;
  // Tells this cache's slots apart from those of other caches, past and present.
  const uint64_t id_;
  std::atomic<uint64_t> version_{0};
  std::mutex mutex_;
  std::shared_ptr<const Snapshot> current_;
};

// What a call reads of its slot lies in one cache line: the tags, the snapshot and the first
// recent layout.
struct alignas(64) LayoutCache::Borrowed {
  // Layouts a slot remembers besides its snapshot's map: the record types a thread codes in turn.
  static constexpr size_t kRecent = 4;

  // The cache whose snapshot this is (0: none).
  uint64_t cache = 0;
  // The version of that cache when the snapshot was taken.
  uint64_t version = 0;
  // The snapshot's generation.
  uint64_t generation = 0;
  std::shared_ptr<const Snapshot> snapshot;
  // Calls in progress on this thread that read the snapshot.
  int active = 0;
  // The entry of `recent` to replace next.
  uint32_t nextRecent = 0;
  // Layouts of the snapshot found last, by block.
  struct Recent {
    const ozo::StructMetaInfo* meta = nullptr;
    const RecordLayout* layout = nullptr;
  };
  std::array<Recent, kRecent> recent{};

  // Takes `taken` at `taken_version`, forgetting the layouts found in the one before.
  void Take(std::shared_ptr<const Snapshot> taken, uint64_t taken_version) {
    snapshot = std::move(taken);
    version = taken_version;
    generation = snapshot ? snapshot->generation : 0;
    recent.fill(Recent{});
    nextRecent = 0;
  }
};

namespace layout_cache_detail {
// The slot this thread found last and its cache: plain values, read without the set-up check
// that the slots' own thread-local storage needs, in the executable's static block (the
// reference host is never loaded as a library).
[[gnu::tls_model("initial-exec")]] inline thread_local uint64_t last_cache = 0;
[[gnu::tls_model("initial-exec")]] inline thread_local LayoutCache::Borrowed* last_slot = nullptr;
}  // namespace layout_cache_detail

inline LayoutCache::Borrowed* LayoutCache::LastSlot() const {
  return layout_cache_detail::last_cache == id_ ? layout_cache_detail::last_slot : nullptr;
}

// The layouts of one encode or decode: the snapshot this thread holds, and the snapshot that
// a record type met for the first time adds. Lives on one thread, for one call.
class LayoutScope {
 public:
  // Takes the snapshot of `cache` for a call on this thread: the one this thread holds when it
  // is still current.
  explicit LayoutScope(LayoutCache& cache) : cache_(cache) {
    LayoutCache::Borrowed* slot = cache.LastSlot();
    if (slot != nullptr && slot->snapshot && cache.generations_ != nullptr &&
        slot->version == cache.version_.load(std::memory_order_acquire) &&
        slot->generation == cache.generations_->Generation()) {
      slot_ = slot;
      ++slot_->active;
      snapshot_ = slot_->snapshot.get();
    } else {
      Take();
    }
  }
  ~LayoutScope() {
    if (slot_ != nullptr) {
      --slot_->active;
    }
  }
  LayoutScope(const LayoutScope&) = delete;
  LayoutScope& operator=(const LayoutScope&) = delete;

  // The layout of record type `meta`, built on its first use; valid while this scope lives.
  const RecordLayout& Layout(const ozo::StructMetaInfo& meta) {
    if (slot_ != nullptr && snapshot_ == slot_->snapshot.get()) {
      for (size_t i = 0; i < LayoutCache::Borrowed::kRecent; ++i) {
        if (slot_->recent[i].meta == &meta) {
          return *slot_->recent[i].layout;
        }
      }
    }
    return Find(meta);
  }
  // The registry of nested, base and held record types.
  ozo::IStructMetaInfoRegistry& Registry() const { return cache_.Registry(); }

 private:
  // The constructor's work when this thread holds no current snapshot.
  void Take();
  // Layout() for a block not among the slot's recent ones.
  const RecordLayout& Find(const ozo::StructMetaInfo& meta);

  LayoutCache& cache_;
  LayoutCache::Borrowed* slot_ = nullptr;
  const LayoutCache::Snapshot* snapshot_ = nullptr;
  // What a call holds besides the slot's snapshot, made only when needed so that the common
  // call ends with nothing to release.
  struct Held {
    // The snapshots taken when the slot could not take one, or when a record type was added.
    std::vector<std::shared_ptr<const LayoutCache::Snapshot>> snapshots;
    // The layouts of this call alone, for a registry that tells no generation.
    std::unique_ptr<LayoutSet> own;
  };
  // Held, made on first use.
  Held& Hold();

  std::unique_ptr<Held> held_;
};

}  // namespace refhost

#endif  // REFHOST_BINARY_LAYOUT_CACHE_H_
