// The host's binary serializer: records to bytes and back, driven by their metadata alone.
// The encoding is documented in docs/formats.md ("Binary form"): an 8-byte header (magic "VYB",
// version, the record's type id), then the record's fields in table order, little-endian.
#ifndef HOST_BINARY_SERIALIZER_H_
#define HOST_BINARY_SERIALIZER_H_

#include <cstddef>
#include <cstdint>

#include "host/allocator.h"
#include "ozo/object.h"
#include "ozo/ser_obj_ref.h"

namespace ozo {

// The first three bytes of every encoded record.
inline constexpr uint8_t kBinaryMagic[3] = {'V', 'Y', 'B'};
// The format version in byte 3; a decoder refuses any other.
inline constexpr uint8_t kBinaryVersion = 1;
// Size of the header: magic, version, type id (32-bit little-endian).
inline constexpr size_t kBinaryHeaderSize = 8;
// Records nested deeper than this (nested records, bases, held records, record vectors
// together) are refused by both directions with rcMoreThan.
inline constexpr int kBinaryMaxDepth = 32;
// Most elements a vector whose elements encode to no bytes at all may hold.
inline constexpr uint32_t kBinaryMaxEmptyElements = 65536;

struct IBinarySerializer : IObject {
  static constexpr InterfaceId kId = 0x239FC1DB;

  // Slot 3: encodes the record `record` refers to. On rcOk `*data` holds `*size` bytes from
  // `allocator`, which the caller gives back with that allocator's Free; on failure `*data` is
  // null and `*size` 0. `flags` must be 0. Failures: rcInvalidArgument (null argument, flags),
  // rcInvalidType (a nested or held record type that the registry does not know, or a held
  // record that does not fit its holder), rcBasesCorrupted (metadata that contradicts itself),
  // rcInvalidSize (a text or vector longer than 32 bits can count, or a vector of more than
  // kBinaryMaxEmptyElements elements that encode to nothing), rcMoreThan (nesting),
  // rcOutOfMemory.
  virtual ResultCode Serialize(const SerObjRef* record, IAllocator* allocator, uint8_t** data,
                               size_t* size, uint32_t flags) = 0;
  // Slot 4: decodes `size` bytes at `data` into the existing record `target` refers to, whose
  // type must be the one named in the header. Every described field is assigned; texts and
  // vectors keep the target's allocators; held records are created in `allocator` (the
  // serializer's own when null) and owned by their holders. On failure the target is destroyed
  // and left as a default record. Failures: rcInvalidArgument, rcInvalidSignature (magic),
  // rcInvalidVersion, rcInvalidType (header type, unknown or unfitting held type id),
  // rcInvalidSize (truncated input, a length or count beyond the input, bytes after the
  // record), rcBasesCorrupted (a boolean other than 0 or 1, contradicting metadata),
  // rcMoreThan (nesting), rcOutOfMemory.
  virtual ResultCode Deserialize(const uint8_t* data, size_t size, const SerObjRef* target,
                                 IAllocator* allocator) = 0;
  // Slot 5: decodes `size` bytes at `data` into a new record made in `allocator`. When
  // `record->meta` is set the header must name that type; when it is null the type is the one
  // the header names, looked up in the registry. On rcOk `record->record` is the new record and
  // `record->meta` its block; the caller destroys it with the block's descriptor and frees it
  // with `allocator`. On failure nothing is left allocated and `record->record` is null.
  // Failures as Deserialize, and rcInvalidType for a header type id the registry does not know.
  virtual ResultCode DeserializeNew(const uint8_t* data, size_t size, IAllocator* allocator,
                                    SerObjRef* record) = 0;

 protected:
  ~IBinarySerializer() = default;
};

}  // namespace ozo

#endif  // HOST_BINARY_SERIALIZER_H_
