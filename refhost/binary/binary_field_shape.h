// What the binary encoder and decoder need to know about one field-table entry, checked against
// the rest of the metadata once, in one place, so that both directions agree on what they
// accept.
#ifndef VYNHOST_BINARY_FIELD_SHAPE_H_
#define VYNHOST_BINARY_FIELD_SHAPE_H_

#include <cstddef>
#include <cstdint>

#include "host/struct_meta_info_registry.h"
#include "ozo/meta_info.h"
#include "ozo/result.h"
#include "ozo/ser_vector_helper.h"

namespace refhost {

// How one value of a built-in type code is encoded.
enum class ValueKind { kScalar, kBool, kText, kWideText };

// The encoding of a field entry.
enum class FieldKind { kValue, kRecord, kArray, kVector, kRecordVector, kHolder, kBase };

struct FieldShape {
  FieldKind kind = FieldKind::kValue;
  // kValue, kArray, kVector: how each value is encoded, and its in-memory size.
  ValueKind value = ValueKind::kScalar;
  size_t valueSize = 0;
  // kArray: number of values.
  size_t count = 0;
  // kRecord, kBase: the embedded record's block; kRecordVector: the element's block.
  const ozo::StructMetaInfo* record = nullptr;
  // kVector, kRecordVector: the vector helper.
  const ozo::SerVectorHelper* helper = nullptr;
};

// Walks the `count` elements of a vector field of `shape` for a binary coder: one
// `coder.Values` call when a value vector's elements lie side by side, else `coder.Value` or
// `coder.Record` per element. rcBasesCorrupted when the helper hands out no element.
template <class Coder>
ozo::ResultCode WalkVectorElements(Coder& coder, const FieldShape& shape, void* vector,
                                   size_t count, int depth) {
  void* first = nullptr;
  void* last = nullptr;
  if (shape.helper->GetElement(vector, 0, &first) != ozo::rcOk ||
      shape.helper->GetElement(vector, count - 1, &last) != ozo::rcOk) {
    return ozo::rcBasesCorrupted;
  }
  if (shape.kind == FieldKind::kVector &&
      static_cast<uint8_t*>(last) == static_cast<uint8_t*>(first) + (count - 1) * shape.valueSize) {
    return coder.Values(shape.value, shape.valueSize, first, count);
  }
  for (size_t i = 0; i < count; ++i) {
    void* element = nullptr;
    if (shape.helper->GetElement(vector, i, &element) != ozo::rcOk) {
      return ozo::rcBasesCorrupted;
    }
    ozo::ResultCode rc = shape.kind == FieldKind::kVector
                             ? coder.Value(shape.value, shape.valueSize, element)
                             : coder.Record(*shape.record, element, depth + 1);
    if (rc != ozo::rcOk) {
      return rc;
    }
  }
  return ozo::rcOk;
}

// The shape of `field` of a record of type `owner`. rcInvalidType when a nested or base record
// type is not known to `registry`; rcBasesCorrupted when the entry contradicts itself, its
// helper, the block it names, or the size of `owner`.
ozo::ResultCode ShapeOf(ozo::IStructMetaInfoRegistry& registry, const ozo::StructMetaInfo& owner,
                        const ozo::FieldMetaInfo& field, FieldShape* shape);

// The block of held record type `held_id` for a holder whose base record type is `base_id`:
// rcInvalidType when the type is not known, or not `base_id` nor derived from it. A base record
// without fields leaves no entry in the tables of the records derived from it, so a holder of
// such a base accepts any known record type (its typed Get() still refuses another hierarchy).
ozo::ResultCode HeldMeta(ozo::IStructMetaInfoRegistry& registry, uint32_t base_id, uint32_t held_id,
                         const ozo::StructMetaInfo** meta);

// Stores in `size` the fewest bytes a record of type `meta` encodes to (texts and vectors
// empty, holders empty); `depth` counts the records it is nested in. rcMoreThan beyond
// ozo::kBinaryMaxDepth, otherwise the failures of ShapeOf.
ozo::ResultCode EncodedMinimum(ozo::IStructMetaInfoRegistry& registry,
                               const ozo::StructMetaInfo& meta, int depth, size_t* size);

}  // namespace refhost

#endif  // VYNHOST_BINARY_FIELD_SHAPE_H_
