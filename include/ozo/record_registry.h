// The binary-wide lookup from a record type id to its StructMetaInfo. Every record type declared
// with OZO_RECORD in this binary registers itself when the binary is loaded.
#ifndef OZO_RECORD_REGISTRY_H_
#define OZO_RECORD_REGISTRY_H_

#include <atomic>
#include <cstdint>

#include "ozo/meta_info.h"

namespace ozo {

// The block of the record type with `type_id` declared in this binary; null when there is none
// or when two different record types were declared with that id.
const StructMetaInfo* FindRecordMeta(uint32_t type_id);

// Enters `meta` under its type id; called once per record type by its block (ozo/record.h).
void RegisterRecordMeta(const StructMetaInfo* meta);

namespace detail {
// Counted up by RegisterRecordMeta.
extern std::atomic<uint64_t> record_meta_generation;
}  // namespace detail

// A number that changes whenever RegisterRecordMeta changes an answer of FindRecordMeta, so that
// what is derived from those answers can tell when it is stale.
inline uint64_t RecordMetaGeneration() {
  return detail::record_meta_generation.load(std::memory_order_acquire);
}

}  // namespace ozo

#endif  // OZO_RECORD_REGISTRY_H_
