/*
 * Answers which metadata block belongs to a record type id and whether one type derives from
 * another. Both questions go through Lookup, which can ask the binary's own records before it
 * searches a map of counted registrations under a shared mutex. Register and Unregister change
 * only that map, and raise the generation when an id enters or leaves it, so that caches of
 * earlier answers notice. Blocks are held by pointer, so each must stay alive while it is
 * registered.
 */
#include "refhost/binary/host_record_registry.h"

#include <limits>
#include <mutex>

#include "ozo/boundary.h"
#include "ozo/record_registry.h"

namespace refhost {
namespace {

// Base chains longer than this are taken for a cycle in the metadata.
constexpr int kMaxBaseDepth = 32;

// True when `meta` carries everything a serializer needs.
bool IsComplete(const ozo::StructMetaInfo& meta) {
  return meta.name != nullptr && meta.fields != nullptr && meta.descriptor != nullptr &&
         meta.typeId != 0 && meta.typeId != ozo::kFlagEnd && !ozo::IsBuiltinTypeCode(meta.typeId);
}

}  // namespace

HostRecordRegistry::HostRecordRegistry(BinaryRecords binary) : binary_(binary) {}

const ozo::StructMetaInfo* HostRecordRegistry::Lookup(uint32_t type_id) const {
  if (binary_ == BinaryRecords::kInclude) {
    if (const ozo::StructMetaInfo* own = ozo::FindRecordMeta(type_id); own != nullptr) {
      return own;
    }
  }
  // The lock covers this one search: a walk over several bases takes it anew each time and may see
  // registrations change in between.
  std::shared_lock guard(lock_);
  auto found = registered_.find(type_id);
  return found != registered_.end() ? found->second.meta : nullptr;
}

ozo::ResultCode HostRecordRegistry::Find(uint32_t type_id, const ozo::StructMetaInfo** meta) {
  if (meta == nullptr) {
    return ozo::rcInvalidArgument;
  }
  *meta = Lookup(type_id);
  return *meta != nullptr ? ozo::rcOk : ozo::rcNotFound;
}

ozo::ResultCode HostRecordRegistry::DerivesAt(uint32_t type_id, uint32_t base_type_id,
                                              int depth) const {
  const ozo::StructMetaInfo* meta = Lookup(type_id);
  if (meta == nullptr) {
    return ozo::rcNotFound;
  }
  // Tested after the lookup, so an unknown id is rcNotFound even when compared with itself.
  if (type_id == base_type_id) {
    return ozo::rcOk;
  }
  if (depth >= kMaxBaseDepth) {
    return ozo::rcFalse;
  }
  for (const ozo::FieldMetaInfo& field : ozo::FieldTable(*meta)) {
    // A base that cannot be found counts as no match, and the next base entry is tried.
    if (field.flags == ozo::kFlagBase &&
        DerivesAt(field.type, base_type_id, depth + 1) == ozo::rcOk) {
      return ozo::rcOk;
    }
  }
  return ozo::rcFalse;
}

ozo::ResultCode HostRecordRegistry::IsDerivedFrom(uint32_t type_id, uint32_t base_type_id) {
  return DerivesAt(type_id, base_type_id, 0);
}

ozo::ResultCode HostRecordRegistry::Register(const ozo::StructMetaInfo* meta) {
  if (meta == nullptr || !IsComplete(*meta)) {
    return ozo::rcInvalidArgument;
  }
  // Only the new entry's memory can fail.
  auto out_of_memory = []() noexcept { return ozo::rcOutOfMemory; };
  return ozo::Boundary(out_of_memory, [&] {
    std::unique_lock guard(lock_);
    // A new entry starts with a null block and count 0, so neither refusal below can apply to it
    // and leave it empty in the map.
    Registration& entry = registered_[meta->typeId];
    if (entry.meta != nullptr && entry.meta != meta) {
      return ozo::rcAlreadyDone;
    }
    if (entry.count == std::numeric_limits<uint32_t>::max()) {
      return ozo::rcMoreThan;
    }
    if (entry.meta == nullptr) {
      // Raised under the exclusive lock: whoever reads the new number and then searches the map
      // waits until the entry is filled. A repeated registration changes no answer and leaves the
      // number alone.
      generation_.fetch_add(1, std::memory_order_release);
    }
    entry.meta = meta;
    ++entry.count;
    return ozo::rcOk;
  });
}

ozo::ResultCode HostRecordRegistry::Unregister(uint32_t type_id) {
  std::unique_lock guard(lock_);
  auto found = registered_.find(type_id);
  if (found == registered_.end()) {
    return ozo::rcNotFound;
  }
  if (--found->second.count == 0) {
    registered_.erase(found);
    generation_.fetch_add(1, std::memory_order_release);
  }
  return ozo::rcOk;
}

size_t HostRecordRegistry::RegisteredCount() const {
  std::shared_lock guard(lock_);
  return registered_.size();
}

}  // namespace refhost
