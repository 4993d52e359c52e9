// The encoding half of the binary serializer: one record, walked through its metadata, to its
// binary form (docs/formats.md, "Binary form").
#ifndef REFHOST_BINARY_BINARY_ENCODER_H_
#define REFHOST_BINARY_BINARY_ENCODER_H_

#include <cstddef>
#include <cstdint>

#include "host/allocator.h"
#include "host/struct_meta_info_registry.h"
#include "ozo/meta_info.h"
#include "ozo/result.h"

namespace refhost {

// Encodes the record of type `meta` at `record`, header first, into one block of exactly
// `*size` bytes from `allocator` stored in `*data`. Nested, base and held record types come
// from `registry`. Nothing is allocated on failure; the codes are IBinarySerializer's.
ozo::ResultCode EncodeRecord(ozo::IStructMetaInfoRegistry& registry,
                             const ozo::StructMetaInfo& meta, const void* record,
                             ozo::IAllocator& allocator, uint8_t** data, size_t* size);

}  // namespace refhost

#endif  // REFHOST_BINARY_BINARY_ENCODER_H_
