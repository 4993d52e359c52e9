// The encoding half of the binary serializer: one record, walked through its layout, to its
// binary form (docs/formats.md, "Binary form") in one pass straight into the output block.
#ifndef REFHOST_BINARY_BINARY_ENCODER_H_
#define REFHOST_BINARY_BINARY_ENCODER_H_

#include <cstddef>
#include <cstdint>

#include "host/allocator.h"
#include "ozo/meta_info.h"
#include "ozo/result.h"
#include "refhost/binary/layout_cache.h"

namespace refhost {

// Encodes the record of type `meta` at `record`, header first, into one block from `allocator`
// stored in `*data`, of which the first `*size` bytes are the encoding; both are left as they
// are on failure, when nothing stays allocated. Layouts come from `cache`, held record types
// from its registry; the codes are IBinarySerializer's.
ozo::ResultCode EncodeRecord(LayoutCache& cache, const ozo::StructMetaInfo& meta,
                             const void* record, ozo::IAllocator& allocator, uint8_t** data,
                             size_t* size);

}  // namespace refhost

#endif  // REFHOST_BINARY_BINARY_ENCODER_H_
