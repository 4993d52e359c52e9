// What the binary and XML coders need to know about one field-table entry, checked against the
// rest of the metadata once, in one place, so that every direction agrees on what it accepts.
#ifndef REFHOST_BINARY_BINARY_FIELD_SHAPE_H_
#define REFHOST_BINARY_BINARY_FIELD_SHAPE_H_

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

}  // namespace refhost

#endif  // REFHOST_BINARY_BINARY_FIELD_SHAPE_H_
