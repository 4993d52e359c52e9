#include "refhost/binary/record_layout.h"

#include <bit>
#include <limits>

#include "host/binary_serializer.h"

namespace refhost {
namespace {

// On a little-endian machine numbers encode as they lie in memory, so that neighbouring ones
// are copied in one step.
constexpr bool kNumbersAsTheyLie = std::endian::native == std::endian::little;

// Appends `step`, joining it to the step before when both are bytes that lie side by side.
void Append(std::vector<LayoutStep>& steps, const LayoutStep& step) {
  if (step.kind == StepKind::kBytes && !steps.empty()) {
    LayoutStep& last = steps.back();
    if (last.kind == StepKind::kBytes && last.offset + last.size == step.offset) {
      last.size += step.size;
      return;
    }
  }
  steps.push_back(step);
}

// The step of `count` values of `shape`'s value kind at `offset`.
LayoutStep ValuesStep(const FieldShape& shape, size_t offset, size_t count) {
  LayoutStep step;
  step.offset = offset;
  if (kNumbersAsTheyLie && shape.value == ValueKind::kScalar) {
    step.kind = StepKind::kBytes;
    step.size = shape.valueSize * count;
    return step;
  }
  step.kind = StepKind::kValues;
  step.value = shape.value;
  step.valueSize = shape.valueSize;
  step.count = count;
  return step;
}

// The part of RecordLayout::fixedSize that `step` encodes.
size_t FixedPart(const LayoutStep& step) {
  switch (step.kind) {
    case StepKind::kBytes:
      return step.size;
    case StepKind::kValues:
      return step.value == ValueKind::kScalar || step.value == ValueKind::kBool
                 ? step.valueSize * step.count
                 : 0;
    case StepKind::kByteVector:
    case StepKind::kVector:
    case StepKind::kHolder:
      return sizeof(uint32_t);
    case StepKind::kRecord:
    case StepKind::kFail:
      return 0;
  }
  return 0;
}

}  // namespace

const RecordLayout& LayoutSet::Build(ozo::IStructMetaInfoRegistry& registry,
                                     const ozo::StructMetaInfo& meta) {
  if (const RecordLayout* found = Find(&meta); found != nullptr) {
    return *found;
  }
  // Entered before its fields, so that a record type that contains itself finds this layout.
  auto layout = std::make_shared<RecordLayout>();
  layout->meta = &meta;
  layouts_.emplace(&meta, layout);
  std::vector<LayoutStep> steps;
  for (const ozo::FieldMetaInfo& field : ozo::FieldTable(meta)) {
    FieldShape shape;
    LayoutStep step;
    step.offset = field.offset;
    if (ozo::ResultCode rc = ShapeOf(registry, meta, field, &shape); rc != ozo::rcOk) {
      step.kind = StepKind::kFail;
      step.failure = rc;
      Append(steps, step);
      continue;
    }
    switch (shape.kind) {
      case FieldKind::kValue:
        step = ValuesStep(shape, field.offset, 1);
        break;
      case FieldKind::kArray:
        step = ValuesStep(shape, field.offset, shape.count);
        break;
      case FieldKind::kRecord:
      case FieldKind::kBase:
        step.kind = StepKind::kRecord;
        step.record = &Build(registry, *shape.record);
        break;
      case FieldKind::kVector:
        // This binary's own helper of ozo::types::bytes_t tells the vector's type, so that its
        // bytes are copied without the helper's calls.
        step.kind = shape.helper == &ozo::kVectorHelper<ozo::types::bytes_t> ? StepKind::kByteVector
                                                                             : StepKind::kVector;
        step.shape = shape;
        break;
      case FieldKind::kRecordVector:
        step.kind = StepKind::kVector;
        step.shape = shape;
        step.record = &Build(registry, *shape.record);
        break;
      case FieldKind::kHolder:
        step.kind = StepKind::kHolder;
        step.holderBase = field.type;
        break;
    }
    Append(steps, step);
  }
  // Saturated rather than wrapped: no room that large can be had, so a walk then checks each
  // write.
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    step->fixedAfter = layout->fixedSize;
    if (__builtin_add_overflow(layout->fixedSize, FixedPart(*step), &layout->fixedSize)) {
      layout->fixedSize = std::numeric_limits<size_t>::max();
    }
  }
  layout->steps = std::move(steps);
  return *layout;
}

ozo::ResultCode EncodedMinimum(const RecordLayout& layout, int depth, size_t* size) {
  if (depth > ozo::kBinaryMaxDepth) {
    return ozo::rcMoreThan;
  }
  size_t total = 0;
  for (const LayoutStep& step : layout.steps) {
    size_t part = 0;
    switch (step.kind) {
      case StepKind::kBytes:
        part = step.size;
        break;
      case StepKind::kValues: {
        bool text = step.value == ValueKind::kText || step.value == ValueKind::kWideText;
        part = (text ? sizeof(uint32_t) : step.valueSize) * step.count;
        break;
      }
      case StepKind::kByteVector:
      case StepKind::kVector:
      case StepKind::kHolder:
        part = sizeof(uint32_t);
        break;
      case StepKind::kRecord:
        if (ozo::ResultCode rc = EncodedMinimum(*step.record, depth + 1, &part); rc != ozo::rcOk) {
          return rc;
        }
        break;
      case StepKind::kFail:
        return step.failure;
    }
    total += part;
  }
  *size = total;
  return ozo::rcOk;
}

}  // namespace refhost
