// The one walk of a record through its field table that the binary encoder and decoder share:
// each field's shape is checked (ShapeOf), then dispatched by its kind and value kind to the
// primitives of a coder, which only move bytes in its own direction. A coder provides
//
//   ResultCode Record(const ozo::StructMetaInfo& meta, void* record, int depth);  // WalkRecord
//   ResultCode Scalars(void* at, size_t size, size_t count);  // `count` numbers of `size` bytes
//   ResultCode Bool(void* at);
//   ResultCode Text(ozo::types::string_t& text);
//   ResultCode WideText(ozo::types::wstring_t& text);
//   ResultCode Vector(const FieldShape& shape, void* vector, int depth);  // WalkVectorElements
//   ResultCode Holder(uint32_t base_id, ozo::RecordHolderBase& holder, int depth);
//
// and the walk keeps the order of the fields and the depth limit the same in both directions.
#ifndef REFHOST_BINARY_BINARY_RECORD_WALK_H_
#define REFHOST_BINARY_BINARY_RECORD_WALK_H_

#include <cstddef>
#include <cstdint>

#include "host/binary_serializer.h"
#include "host/struct_meta_info_registry.h"
#include "ozo/meta_info.h"
#include "ozo/record_holder.h"
#include "ozo/result.h"
#include "ozo/types/containers.h"
#include "refhost/binary/binary_field_shape.h"

namespace refhost {

// Codes one built-in value of `kind` at `at`, `size` bytes in memory.
template <class Coder>
ozo::ResultCode WalkValue(Coder& coder, ValueKind kind, size_t size, void* at) {
  switch (kind) {
    case ValueKind::kScalar:
      return coder.Scalars(at, size, 1);
    case ValueKind::kBool:
      return coder.Bool(at);
    case ValueKind::kText:
      return coder.Text(*static_cast<ozo::types::string_t*>(at));
    case ValueKind::kWideText:
      return coder.WideText(*static_cast<ozo::types::wstring_t*>(at));
  }
  return ozo::rcBasesCorrupted;
}

// Codes `count` built-in values of `kind` that lie one after the other from `at`: scalars in one
// step, the others one by one.
template <class Coder>
ozo::ResultCode WalkValues(Coder& coder, ValueKind kind, size_t size, void* at, size_t count) {
  if (kind == ValueKind::kScalar) {
    return coder.Scalars(at, size, count);
  }
  for (size_t i = 0; i < count; ++i) {
    if (ozo::ResultCode rc = WalkValue(coder, kind, size, static_cast<uint8_t*>(at) + i * size);
        rc != ozo::rcOk) {
      return rc;
    }
  }
  return ozo::rcOk;
}

// Codes the `count` elements of a vector field of `shape`: one WalkValues call when a value
// vector's elements lie side by side, else WalkValue or `coder.Record` per element.
// rcBasesCorrupted when the helper hands out no element.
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
    return WalkValues(coder, shape.value, shape.valueSize, first, count);
  }
  for (size_t i = 0; i < count; ++i) {
    void* element = nullptr;
    if (shape.helper->GetElement(vector, i, &element) != ozo::rcOk) {
      return ozo::rcBasesCorrupted;
    }
    ozo::ResultCode rc = shape.kind == FieldKind::kVector
                             ? WalkValue(coder, shape.value, shape.valueSize, element)
                             : coder.Record(*shape.record, element, depth + 1);
    if (rc != ozo::rcOk) {
      return rc;
    }
  }
  return ozo::rcOk;
}

// Codes one field of the shape `shape` whose value is at `at`, in a record nested in `depth`
// records.
template <class Coder>
ozo::ResultCode WalkField(Coder& coder, const ozo::FieldMetaInfo& field, const FieldShape& shape,
                          void* at, int depth) {
  switch (shape.kind) {
    case FieldKind::kValue:
      return WalkValue(coder, shape.value, shape.valueSize, at);
    case FieldKind::kRecord:
    case FieldKind::kBase:
      return coder.Record(*shape.record, at, depth + 1);
    case FieldKind::kArray:
      return WalkValues(coder, shape.value, shape.valueSize, at, shape.count);
    case FieldKind::kVector:
    case FieldKind::kRecordVector:
      return coder.Vector(shape, at, depth);
    case FieldKind::kHolder:
      return coder.Holder(field.type, *static_cast<ozo::RecordHolderBase*>(at), depth);
  }
  return ozo::rcBasesCorrupted;
}

// Codes the fields of the record of type `meta` at `record`, nested in `depth` records, in the
// order of its field table. rcMoreThan beyond ozo::kBinaryMaxDepth; the failures of ShapeOf for
// a field table that `registry` cannot make sense of.
template <class Coder>
ozo::ResultCode WalkRecord(Coder& coder, ozo::IStructMetaInfoRegistry& registry,
                           const ozo::StructMetaInfo& meta, void* record, int depth) {
  if (depth > ozo::kBinaryMaxDepth) {
    return ozo::rcMoreThan;
  }
  for (const ozo::FieldMetaInfo& field : ozo::FieldTable(meta)) {
    FieldShape shape;
    if (ozo::ResultCode rc = ShapeOf(registry, meta, field, &shape); rc != ozo::rcOk) {
      return rc;
    }
    if (ozo::ResultCode rc =
            WalkField(coder, field, shape, ozo::FieldAddress(record, field), depth);
        rc != ozo::rcOk) {
      return rc;
    }
  }
  return ozo::rcOk;
}

}  // namespace refhost

#endif  // REFHOST_BINARY_BINARY_RECORD_WALK_H_
