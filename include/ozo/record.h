// Declaring a record for the host's serializers. Next to the struct, in the struct's namespace:
//
//   struct Statistics {
//     int32_t statId_ = 0;
//     int32_t flags_ = 0;
//     ozo::types::bytes_t buffer_;
//   };
//   OZO_RECORD(Statistics, 0xAD8E88F2, "Statistics",
//              ozo::Field(&Statistics::statId_, "statId_", ozo::kTypeInt32, ozo::kFlagNone),
//              ozo::Field(&Statistics::flags_, "flags_", ozo::kTypeInt32, ozo::kFlagNone),
//              ozo::Field(&Statistics::buffer_, "buffer_", ozo::kTypeByte, ozo::kFlagVector));
//
// Entries come in table order: ozo::Field(member, name, code, flags) and
// ozo::BaseRecord<Base>() for a base record. A code or flag that does not fit the member's type
// does not compile. Offsets, sizes, vector helpers and base information blocks are derived; the
// defaults of a new record are the struct's default member initializers (zero where none).
// ozo::RecordMeta<T>() is the type's block, built and registered when the binary is loaded.
#ifndef OZO_RECORD_H_
#define OZO_RECORD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>

#include "ozo/meta_info.h"
#include "ozo/record_description.h"
#include "ozo/record_holder.h"
#include "ozo/record_registry.h"
#include "ozo/ser_obj_descriptor.h"
#include "ozo/ser_vector_helper.h"

namespace ozo {

// The base information block of base record B.
template <DescribedRecord B>
inline constexpr BaseInfo kBaseInfo{.size = sizeof(B)};

namespace detail {

// Distance of `part` from the start of `whole`.
template <class T, class P>
uint32_t OffsetIn(const T& whole, const P& part) {
  return static_cast<uint32_t>(reinterpret_cast<const std::byte*>(std::addressof(part)) -
                               reinterpret_cast<const std::byte*>(std::addressof(whole)));
}

// The table entry of a field, its offset measured on `sample`.
template <class T, class C, class M>
FieldMetaInfo EntryOf(const T& sample, const FieldDecl<C, M>& field) {
  FieldMetaInfo entry;
  entry.type = field.code;
  entry.name = field.name;
  entry.flags = field.flags;
  entry.offset = OffsetIn(sample, sample.*field.member);
  entry.size = static_cast<uint32_t>(sizeof(M));
  if constexpr (VectorOf<M>::value) {
    entry.helper = static_cast<const SerVectorHelper*>(&kVectorHelper<M>);
  }
  return entry;
}

// The table entry of base record B, its offset measured on `sample`.
template <class T, class B>
FieldMetaInfo EntryOf(const T& sample, const BaseDecl<B>&) {
  FieldMetaInfo entry;
  entry.type = kRecordTypeId<B>;
  entry.flags = kFlagBase;
  entry.offset = OffsetIn(sample, static_cast<const B&>(sample));
  entry.helper = &kBaseInfo<B>;
  return entry;
}

// Everything the block of record type T points at: descriptor, field table and the block.
template <class T>
class RecordBlock {
 public:
  // Fills the table with offsets measured on a default record and registers the block.
  RecordBlock() {
    const T sample{};
    size_t index = 0;
    std::apply([&](const auto&... entry) { ((fields_[index++] = EntryOf(sample, entry)), ...); },
               kRecordDescription<T>.entries);
    meta_.typeId = kRecordTypeId<T>;
    meta_.name = kRecordDescription<T>.name;
    meta_.size = static_cast<uint32_t>(sizeof(T));
    meta_.fields = fields_.data();
    meta_.descriptor = &descriptor_;
    RegisterRecordMeta(&meta_);
  }
  RecordBlock(const RecordBlock&) = delete;
  RecordBlock& operator=(const RecordBlock&) = delete;

  // The record type's block.
  const StructMetaInfo* Meta() const { return &meta_; }

 private:
  static constexpr size_t kEntries = std::tuple_size_v<decltype(kRecordDescription<T>.entries)>;

  SerObjDescriptorImpl<T> descriptor_;
  // The entries, then the terminator (a default FieldMetaInfo).
  std::array<FieldMetaInfo, kEntries + 1> fields_{};
  StructMetaInfo meta_;
};

}  // namespace detail

template <class T>
const StructMetaInfo* RecordMeta() {
  static const detail::RecordBlock<T> block;
  return block.Meta();
}

}  // namespace ozo

// Declares record `Type` (an identifier in the current namespace) with its type id, its name and
// its entries in table order, and builds its block when the binary is loaded.
#define OZO_RECORD(Type, type_id, name, ...)                                          \
  consteval auto OzoRecordDescription(::ozo::RecordTag<Type>) {                       \
    return ::ozo::Describe<Type>(type_id, name __VA_OPT__(, ) __VA_ARGS__);           \
  }                                                                                   \
  [[maybe_unused]] static const ::ozo::StructMetaInfo* const ozo_record_meta_##Type = \
      ::ozo::RecordMeta<Type>()

#endif  // OZO_RECORD_H_
