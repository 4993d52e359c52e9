// The one walk of a record through its layout (record_layout.h) that the binary encoder and
// decoder share: each step is dispatched by its kind and value kind to the primitives of a
// coder, which only move bytes in its own direction. A coder provides
//
//   ResultCode Record(const RecordLayout& layout, void* record, int depth);  // WalkRecord
//   ResultCode Scalars(void* at, size_t size, size_t count);  // `count` numbers of `size` bytes
//   ResultCode Bool(void* at);
//   ResultCode Text(ozo::types::string_t& text);
//   ResultCode WideText(ozo::types::wstring_t& text);
//   ResultCode Bytes(const LayoutStep& step, ozo::types::bytes_t& bytes);  // a kByteVector
//   ResultCode Vector(const LayoutStep& step, void* vector, int depth);  // WalkVectorElements
//   ResultCode Holder(uint32_t base_id, ozo::RecordHolderBase& holder, int depth);
//   ResultCode Resume(const LayoutStep& step);  // after each step but bytes and vectors
//
// and the walk keeps the order of the fields and the depth limit the same in both directions.
// Resume lets a coder that reserved room for a record's fixed part (RecordLayout::fixedSize)
// reserve again what the steps after `step` still need (`step.fixedAfter`).
#ifndef REFHOST_BINARY_BINARY_RECORD_WALK_H_
#define REFHOST_BINARY_BINARY_RECORD_WALK_H_

#include <cstddef>
#include <cstdint>

#include "host/binary_serializer.h"
#include "ozo/record_holder.h"
#include "ozo/result.h"
#include "ozo/types/containers.h"
#include "refhost/binary/record_layout.h"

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

// Codes the `count` elements of the vector of `step` at `vector`: one WalkValues call when a
// value vector's elements lie side by side, else WalkValue or `coder.Record` per element.
// rcBasesCorrupted when the helper hands out no element.
template <class Coder>
ozo::ResultCode WalkVectorElements(Coder& coder, const LayoutStep& step, void* vector, size_t count,
                                   int depth) {
  const FieldShape& shape = step.shape;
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
                             : coder.Record(*step.record, element, depth + 1);
    if (rc != ozo::rcOk) {
      return rc;
    }
  }
  return ozo::rcOk;
}

// Codes the fields of the record of `layout` at `record`, nested in `depth` records, in the
// order of its field table. rcMoreThan beyond ozo::kBinaryMaxDepth; the code of a failing step
// (a field table that the registry cannot make sense of) when the walk reaches it.
template <class Coder>
ozo::ResultCode WalkRecord(Coder& coder, const RecordLayout& layout, void* record, int depth) {
  if (depth > ozo::kBinaryMaxDepth) {
    return ozo::rcMoreThan;
  }
  for (const LayoutStep& step : layout.steps) {
    void* at = static_cast<uint8_t*>(record) + step.offset;
    ozo::ResultCode rc = ozo::rcOk;
    // The commonest steps first, as plain branches, which predict better than the jump of a
    // switch.
    if (step.kind == StepKind::kBytes) {
      rc = coder.Scalars(at, 1, step.size);
    } else if (step.kind == StepKind::kByteVector) {
      rc = coder.Bytes(step, *static_cast<ozo::types::bytes_t*>(at));
    } else if (step.kind == StepKind::kVector) {
      rc = coder.Vector(step, at, depth);
    } else {
      switch (step.kind) {
        case StepKind::kValues:
          rc = WalkValues(coder, step.value, step.valueSize, at, step.count);
          break;
        case StepKind::kRecord:
          rc = coder.Record(*step.record, at, depth + 1);
          break;
        case StepKind::kHolder:
          rc = coder.Holder(step.holderBase, *static_cast<ozo::RecordHolderBase*>(at), depth);
          break;
        case StepKind::kFail:
          rc = step.failure;
          break;
        case StepKind::kBytes:
        case StepKind::kByteVector:
        case StepKind::kVector:
          break;
      }
      if (rc == ozo::rcOk) {
        rc = coder.Resume(step);
      }
    }
    if (rc != ozo::rcOk) {
      return rc;
    }
  }
  return ozo::rcOk;
}

}  // namespace refhost

#endif  // REFHOST_BINARY_BINARY_RECORD_WALK_H_
