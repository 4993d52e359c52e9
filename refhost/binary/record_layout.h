// The layout of a record type for the binary encoder and decoder: its field table turned once
// into a list of steps, each field's shape checked (ShapeOf) and its nested record types
// resolved to their own layouts, so that a walk only dispatches on the steps. A field whose
// shape cannot be made sense of becomes a step that fails with ShapeOf's code when a walk
// reaches it, so that a walk fails at the same point and with the same code as one that checks
// every field as it goes. Layouts are immutable once built; a LayoutSet owns those of one
// snapshot of the registry.
#ifndef REFHOST_BINARY_RECORD_LAYOUT_H_
#define REFHOST_BINARY_RECORD_LAYOUT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "host/struct_meta_info_registry.h"
#include "ozo/meta_info.h"
#include "ozo/result.h"
#include "ozo/ser_vector_helper.h"
#include "refhost/binary/binary_field_shape.h"

namespace refhost {

struct RecordLayout;

// What a step does.
enum class StepKind {
  kBytes,   // `size` bytes at `offset` that encode as they lie (little-endian numbers side by side)
  kValues,  // `count` built-in values of `value`, `valueSize` bytes each, from `offset`
  kRecord,  // an embedded or base record of layout `record` at `offset`
  kByteVector,  // a vector of bytes (ozo::types::bytes_t, known by its helper) at `offset`
  kVector,      // any other vector of values or records (`shape`) at `offset`
  kHolder,      // a holder of base type `holderBase` at `offset`
  kFail,        // a field that cannot be coded: fails with `failure`
};

struct LayoutStep {
  // What a walk reads of every step first, together.
  StepKind kind = StepKind::kFail;
  size_t offset = 0;
  // kBytes: the bytes. kValues: the value kind and size and the count.
  size_t size = 0;
  // The fixed part (RecordLayout::fixedSize) of the steps after this one.
  size_t fixedAfter = 0;
  ValueKind value = ValueKind::kScalar;
  size_t valueSize = 0;
  size_t count = 0;
  // kRecord, and kVector of records: the record's (element's) layout.
  const RecordLayout* record = nullptr;
  // kVector: the field's shape (kind, value, helper).
  FieldShape shape;
  // kHolder: the base record type id.
  uint32_t holderBase = 0;
  // kFail: the code.
  ozo::ResultCode failure = ozo::rcOk;
};

struct RecordLayout {
  const ozo::StructMetaInfo* meta = nullptr;
  std::vector<LayoutStep> steps;
  // The bytes its steps encode to whatever the record holds: numbers and booleans, and the count
  // of each vector and the type id of each holder. Texts and embedded records are not counted;
  // their sizes are known only as they are written.
  size_t fixedSize = 0;
  // The size of this type's last encoding, a first guess at the next one's.
  mutable std::atomic<size_t> lastEncodedSize{0};
};

// The layouts of the record types met so far, each built with the answers of one registry. A
// copy shares the layouts.
class LayoutSet {
 public:
  // The layout of `meta`, null when it has not been built into this set.
  const RecordLayout* Find(const ozo::StructMetaInfo* meta) const {
    auto found = layouts_.find(meta);
    return found != layouts_.end() ? found->second.get() : nullptr;
  }
  // The layout of `meta`, built (with those of its nested record types) from `registry` when
  // this set has none yet.
  const RecordLayout& Build(ozo::IStructMetaInfoRegistry& registry,
                            const ozo::StructMetaInfo& meta);

 private:
  std::unordered_map<const ozo::StructMetaInfo*, std::shared_ptr<const RecordLayout>> layouts_;
};

// Stores in `size` the fewest bytes a record of `layout` encodes to (texts and vectors empty,
// holders empty); `depth` counts the records it is nested in. rcMoreThan beyond
// ozo::kBinaryMaxDepth, otherwise the code of the first failing step met.
ozo::ResultCode EncodedMinimum(const RecordLayout& layout, int depth, size_t* size);

}  // namespace refhost

#endif  // REFHOST_BINARY_RECORD_LAYOUT_H_
