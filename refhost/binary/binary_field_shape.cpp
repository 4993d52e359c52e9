/*
 * Turns one field-table entry into a checked description of how its value is encoded, and looks up
 * the block of the record a holder contains. ShapeOf picks a case by the entry's flags, lets the
 * helpers above it compare the entry with the registry or its vector helper, and then applies one
 * bounds check common to every case. Results are built in locals and reach the caller's pointer
 * only on success. No state is kept between calls, so the outcome depends on the arguments and the
 * registry.
 */
#include "refhost/binary/binary_field_shape.h"

#include "host/binary_serializer.h"
#include "ozo/record_holder.h"
#include "ozo/types/containers.h"

namespace refhost {
namespace {

// The encoding and in-memory size of built-in type `code`; false for a record type id.
bool ValueOf(uint32_t code, ValueKind* kind, size_t* size) {
  switch (code) {
    case ozo::kTypeString:
      *kind = ValueKind::kText;
      *size = sizeof(ozo::types::string_t);
      return true;
    case ozo::kTypeWideString:
      *kind = ValueKind::kWideText;
      *size = sizeof(ozo::types::wstring_t);
      return true;
    case ozo::kTypeBool:
      *kind = ValueKind::kBool;
      *size = 1;
      return true;
    // A size of zero from ScalarCodeSize means the code is no scalar. The outputs are already
    // written by then, so they count only when the result is true.
    default:
      *kind = ValueKind::kScalar;
      *size = ozo::ScalarCodeSize(code);
      return *size != 0;
  }
}

// The block of record type `type` that an entry embeds in `size` bytes.
ozo::ResultCode EmbeddedMeta(ozo::IStructMetaInfoRegistry& registry, uint32_t type, size_t size,
                             const ozo::StructMetaInfo** meta) {
  if (ozo::IsBuiltinTypeCode(type)) {
    return ozo::rcBasesCorrupted;
  }
  const ozo::StructMetaInfo* found = nullptr;
  if (registry.Find(type, &found) != ozo::rcOk || found == nullptr) {
    return ozo::rcInvalidType;
  }
  // The registered block must match the size the entry claims, or a walk over the embedded record
  // would cover the wrong bytes.
  if (found->size != size) {
    return ozo::rcBasesCorrupted;
  }
  *meta = found;
  return ozo::rcOk;
}

// The shape of a vector entry: its helper must agree with the entry's type and flags.
ozo::ResultCode VectorShape(const ozo::FieldMetaInfo& field, FieldShape* shape) {
  shape->helper = field.VectorHelper();
  size_t element_size = 0;
  if (shape->helper == nullptr || field.size != sizeof(ozo::types::bytes_t) ||
      shape->helper->GetElementSize(&element_size) != ozo::rcOk) {
    return ozo::rcBasesCorrupted;
  }
  const ozo::StructMetaInfo* element = nullptr;
  // A helper that gives no element block is taken to hold plain values, and this must match the
  // flag tested next.
  bool records = shape->helper->GetElementMeta(&element) == ozo::rcOk && element != nullptr;
  if (field.flags == ozo::kFlagVector) {
    shape->kind = FieldKind::kVector;
    bool values = ValueOf(field.type, &shape->value, &shape->valueSize);
    return !records && values && element_size == shape->valueSize ? ozo::rcOk
                                                                  : ozo::rcBasesCorrupted;
  }
  shape->kind = FieldKind::kRecordVector;
  shape->record = element;
  return records && element->typeId == field.type && element->size == element_size
             ? ozo::rcOk
             : ozo::rcBasesCorrupted;
}

}  // namespace

ozo::ResultCode ShapeOf(ozo::IStructMetaInfoRegistry& registry, const ozo::StructMetaInfo& owner,
                        const ozo::FieldMetaInfo& field, FieldShape* shape) {
  FieldShape result;
  size_t extent = field.size;
  ozo::ResultCode rc = ozo::rcOk;
  switch (field.flags) {
    case ozo::kFlagNone:
      if (ValueOf(field.type, &result.value, &result.valueSize)) {
        result.kind = FieldKind::kValue;
        rc = field.size == result.valueSize ? ozo::rcOk : ozo::rcBasesCorrupted;
      } else {
        result.kind = FieldKind::kRecord;
        rc = EmbeddedMeta(registry, field.type, field.size, &result.record);
      }
      break;
    case ozo::kFlagArray:
      result.kind = FieldKind::kArray;
      // The ValueOf test comes first because a failed one can leave valueSize at 0, which the
      // modulo must not see. With 4-byte values, a 12-byte field gives 3 elements, while a 10-byte
      // one is refused.
      if (!ValueOf(field.type, &result.value, &result.valueSize) ||
          result.value == ValueKind::kText || result.value == ValueKind::kWideText ||
          field.size == 0 || field.size % result.valueSize != 0) {
        rc = ozo::rcBasesCorrupted;
      }
      result.count = result.valueSize != 0 ? field.size / result.valueSize : 0;
      break;
    case ozo::kFlagVector:
    case ozo::kFlagRecordVector:
      rc = VectorShape(field, &result);
      break;
    case ozo::kFlagHolder:
      result.kind = FieldKind::kHolder;
      if (ozo::IsBuiltinTypeCode(field.type) || field.size != sizeof(ozo::RecordHolderBase)) {
        rc = ozo::rcBasesCorrupted;
      }
      break;
    case ozo::kFlagBase:
      result.kind = FieldKind::kBase;
      if (field.Base() == nullptr || field.name != nullptr) {
        rc = ozo::rcBasesCorrupted;
      } else {
        // The bounds check below uses the base block's size here, not field.size.
        extent = field.Base()->size;
        rc = EmbeddedMeta(registry, field.type, extent, &result.record);
      }
      break;
    default:
      rc = ozo::rcBasesCorrupted;
  }
  if (rc != ozo::rcOk) {
    return rc;
  }
  // Testing the offset first keeps the subtraction from wrapping. In a 24-byte owner, offset 16
  // leaves 8 bytes, so an extent of 12 is refused.
  if (field.offset > owner.size || extent > owner.size - field.offset) {
    return ozo::rcBasesCorrupted;
  }
  *shape = result;
  return ozo::rcOk;
}

ozo::ResultCode HeldMeta(ozo::IStructMetaInfoRegistry& registry, uint32_t base_id, uint32_t held_id,
                         const ozo::StructMetaInfo** meta) {
  const ozo::StructMetaInfo* held = nullptr;
  if (registry.Find(held_id, &held) != ozo::rcOk || held == nullptr) {
    return ozo::rcInvalidType;
  }
  if (registry.IsDerivedFrom(held_id, base_id) != ozo::rcOk) {
    const ozo::StructMetaInfo* base = nullptr;
    // The table's first entry being its end marker is what shows a base without fields; a base the
    // registry cannot find does not qualify.
    bool fieldless_base =
        registry.Find(base_id, &base) == ozo::rcOk && base != nullptr && base->fields[0].IsEnd();
    if (!fieldless_base) {
      return ozo::rcInvalidType;
    }
  }
  *meta = held;
  return ozo::rcOk;
}

}  // namespace refhost
