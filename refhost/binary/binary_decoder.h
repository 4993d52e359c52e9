// The decoding half of the binary serializer: bytes from outside, checked step by step against
// what remains of them, into a record walked through its layout.
#ifndef REFHOST_BINARY_BINARY_DECODER_H_
#define REFHOST_BINARY_BINARY_DECODER_H_

#include <cstddef>
#include <cstdint>

#include "host/allocator.h"
#include "ozo/meta_info.h"
#include "ozo/result.h"
#include "refhost/binary/layout_cache.h"

namespace refhost {

// Checks the header of `size` bytes at `data` and stores the type id it names:
// rcInvalidSize (shorter than a header), rcInvalidSignature, rcInvalidVersion.
ozo::ResultCode ReadBinaryHeader(const uint8_t* data, size_t size, uint32_t* type_id);

// Decodes `size` bytes at `data` (header and body, nothing after it) into the constructed
// record of type `meta` at `record`. Layouts come from `cache`, held record types from its
// registry; held records are created in `allocator`. On failure the record is destroyed and
// left as a default record; the codes are IBinarySerializer's.
ozo::ResultCode DecodeRecord(LayoutCache& cache, ozo::IAllocator* allocator, const uint8_t* data,
                             size_t size, const ozo::StructMetaInfo& meta, void* record);

}  // namespace refhost

#endif  // REFHOST_BINARY_BINARY_DECODER_H_
