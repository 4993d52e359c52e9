/*
 * Keeps a mutex-guarded map from type id to record block; an id claimed by two different blocks is
 * held as null, so a lookup reports it as unknown.
 */
#include "ozo/record_registry.h"

#include <mutex>
#include <unordered_map>

namespace ozo {

namespace detail {
constinit std::atomic<uint64_t> record_meta_generation{0};
}  // namespace detail

namespace {

// Type id -> block; null marks an id that two record types claim.
struct Registry {
  std::mutex lock;
  std::unordered_map<uint32_t, const StructMetaInfo*> blocks;
};

// Built on first use, so it is ready for registrations made during static initialization, whatever
// the order of the translation units.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

const StructMetaInfo* FindRecordMeta(uint32_t type_id) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto found = registry.blocks.find(type_id);
  return found != registry.blocks.end() ? found->second : nullptr;
}

void RegisterRecordMeta(const StructMetaInfo* meta) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto [entry, added] = registry.blocks.emplace(meta->typeId, meta);
  // The null is lasting: registering either block again, or a third one, leaves it in place.
  if (!added && entry->second != meta) {
    entry->second = nullptr;
  }
  detail::record_meta_generation.fetch_add(1, std::memory_order_release);
}

}  // namespace ozo
