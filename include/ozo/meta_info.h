// The static metadata that describes a record to the host's serializers: the record's block
// (StructMetaInfo), its field table (FieldMetaInfo entries) and the vocabulary of type codes and
// flags. Records declare it with OZO_RECORD (ozo/record.h); serializers only read it.
#ifndef OZO_META_INFO_H_
#define OZO_META_INFO_H_

#include <cstddef>
#include <cstdint>
#include <span>

namespace ozo {

class SerObjDescriptorHelper;
class SerVectorHelper;

// Type codes of a field (word 0); any other value is the type id of a record.
inline constexpr uint32_t kTypeByte = 0x0F;        // 8-bit unsigned integer
inline constexpr uint32_t kTypeInt16 = 0x11;       // 16-bit integer
inline constexpr uint32_t kTypeInt32 = 0x12;       // 32-bit integer
inline constexpr uint32_t kTypeInt64 = 0x13;       // 64-bit integer
inline constexpr uint32_t kTypeString = 0x21;      // narrow text, types::string_t
inline constexpr uint32_t kTypeBool = 0x26;        // boolean, 1 byte holding 0 or 1
inline constexpr uint32_t kTypeDateTime = 0x27;    // date and time, 64-bit file time
inline constexpr uint32_t kTypeWideString = 0x40;  // wide text, types::wstring_t

// Field flags (word 2).
inline constexpr uint32_t kFlagNone = 0;                   // one value of the field's type
inline constexpr uint32_t kFlagVector = 0x00002000;        // vector_t of the field's type
inline constexpr uint32_t kFlagRecordVector = 0x00012000;  // vector_t of records
inline constexpr uint32_t kFlagArray = 0x00004000;         // fixed array; size is the total size
inline constexpr uint32_t kFlagHolder = 0x00020000;        // RecordHolder of a derived record
inline constexpr uint32_t kFlagBase = 0x20040080;          // base record at the entry's offset
inline constexpr uint32_t kFlagEnd = 0xFFFFFFFF;           // the terminating entry

// Word 0 of a base information block.
inline constexpr uint32_t kBaseInfoKind = 2;

// True when `code` names one of the built-in types above rather than a record.
constexpr bool IsBuiltinTypeCode(uint32_t code) {
  switch (code) {
    case kTypeByte:
    case kTypeInt16:
    case kTypeInt32:
    case kTypeInt64:
    case kTypeString:
    case kTypeBool:
    case kTypeDateTime:
    case kTypeWideString:
      return true;
    default:
      return false;
  }
}

// In-memory size of a number, boolean or date code; 0 for texts and records.
constexpr size_t ScalarCodeSize(uint32_t code) {
  switch (code) {
    case kTypeByte:
    case kTypeBool:
      return 1;
    case kTypeInt16:
      return 2;
    case kTypeInt32:
      return 4;
    case kTypeInt64:
    case kTypeDateTime:
      return 8;
    default:
      return 0;
  }
}

// The base information block that a base-record entry points at (eight words).
struct BaseInfo {
  uint32_t kind = kBaseInfoKind;
  uint32_t reserved1 = 0;
  uint32_t flags = kFlagBase;
  uint32_t reserved3 = 0;
  uint32_t size = 0;  // size of the base record
  uint32_t reserved5 = 0;
  uint32_t reserved6 = 0;
  uint32_t reserved7 = 0;
};

// One entry of a field table (nine words). A default entry is the terminator.
struct FieldMetaInfo {
  uint32_t type = 0;           // type code, or the type id of a record
  const char* name = nullptr;  // null for a base-record entry and for the terminator
  uint32_t flags = kFlagEnd;
  uint32_t offset = 0;  // offset of the field inside the record
  uint32_t size = 0;    // size of the field; 0 for a base-record entry
  uint32_t reserved5 = 0;
  uint32_t reserved6 = 0;
  const void* helper = nullptr;  // SerVectorHelper for vectors, BaseInfo for bases, else null
  uint32_t reserved8 = 0;

  // True for the entry that ends a table.
  constexpr bool IsEnd() const { return type == 0 && name == nullptr && flags == kFlagEnd; }
  // True for vector fields (kFlagVector and kFlagRecordVector).
  constexpr bool IsVector() const { return flags == kFlagVector || flags == kFlagRecordVector; }
  // The vector helper of a vector field, else null.
  const SerVectorHelper* VectorHelper() const {
    return IsVector() ? static_cast<const SerVectorHelper*>(helper) : nullptr;
  }
  // The base information block of a base-record entry, else null.
  const BaseInfo* Base() const {
    return flags == kFlagBase ? static_cast<const BaseInfo*>(helper) : nullptr;
  }
  // Element count of a fixed array of numbers (kFlagArray), else 0.
  constexpr size_t ArrayLength() const {
    size_t element = ScalarCodeSize(type);
    return flags == kFlagArray && element != 0 ? size / element : 0;
  }
};

// One static block per record type (five words).
struct StructMetaInfo {
  uint32_t typeId = 0;
  const char* name = nullptr;  // the record's name as the serializers show it
  uint32_t size = 0;           // sizeof the record
  const FieldMetaInfo* fields = nullptr;
  const SerObjDescriptorHelper* descriptor = nullptr;
};

// The entries of a record's field table, without its terminator.
inline std::span<const FieldMetaInfo> FieldTable(const StructMetaInfo& meta) {
  size_t count = 0;
  while (!meta.fields[count].IsEnd()) {
    ++count;
  }
  return {meta.fields, count};
}

// Address of `field` inside the record at `record`.
inline void* FieldAddress(void* record, const FieldMetaInfo& field) {
  return static_cast<std::byte*>(record) + field.offset;
}

}  // namespace ozo

#endif  // OZO_META_INFO_H_
