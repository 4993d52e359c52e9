// The compile-time description of a record: its type id, name and entries in table order, as
// written with OZO_RECORD (ozo/record.h). Every entry is checked against the member's C++ type
// while the description is compiled, so a wrong code or flag does not build.
#ifndef OZO_RECORD_DESCRIPTION_H_
#define OZO_RECORD_DESCRIPTION_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "ozo/meta_info.h"
#include "ozo/types/containers.h"

namespace ozo {

// Selects a record type's description by argument-dependent lookup.
template <class T>
struct RecordTag {};

template <class Base>
class RecordHolder;

// Record types with a description (OZO_RECORD) visible at this point.
template <class T>
concept DescribedRecord = requires {
  OzoRecordDescription(RecordTag<T>{});
};

// The record type's block: built and registered once, when the binary is loaded (ozo/record.h).
template <class T>
const StructMetaInfo* RecordMeta();

namespace detail {

// Not constexpr, never defined: reaching one while a description is compiled stops the build
// with the function's name as the reason.
void FieldTypeDoesNotMatchItsCode();
void FieldFlagsAreNotKnown();
void FieldNeedsAName();
void FieldNamesMustDiffer();
void RecordNeedsAName();
void RecordTypeIdMustNotBeATypeCode();

template <class M>
inline constexpr bool kIsText =
    std::is_same_v<M, types::string_t> || std::is_same_v<M, types::wstring_t>;

template <class M>
struct VectorOf : std::false_type {};
template <class E>
struct VectorOf<types::vector_t<E>> : std::true_type {
  using Element = E;
};

template <class M>
struct ArrayOf : std::false_type {};
template <class E, size_t N>
struct ArrayOf<E[N]> : std::true_type {
  using Element = E;
};
template <class E, size_t N>
struct ArrayOf<std::array<E, N>> : std::true_type {
  using Element = E;
};

template <class M>
struct HolderOf : std::false_type {};
template <class B>
struct HolderOf<RecordHolder<B>> : std::true_type {
  using Base = B;
};

template <class M>
inline constexpr bool kIsCharacter =
    std::is_same_v<M, char> || std::is_same_v<M, signed char> || std::is_same_v<M, wchar_t> ||
    std::is_same_v<M, char8_t> || std::is_same_v<M, char16_t> || std::is_same_v<M, char32_t>;

// Integers (or enumerations) of exactly `bytes` bytes; booleans and characters are not numbers.
template <class M>
constexpr bool IsInteger(size_t bytes) {
  if constexpr (std::is_enum_v<M>) {
    return sizeof(M) == bytes;
  } else {
    return std::is_integral_v<M> && !std::is_same_v<M, bool> && !kIsCharacter<M> &&
           sizeof(M) == bytes;
  }
}

}  // namespace detail

// The description of record type T; usable wherever the description is visible.
template <DescribedRecord T>
inline constexpr auto kRecordDescription = OzoRecordDescription(RecordTag<T>{});

// The type id of record type T.
template <DescribedRecord T>
inline constexpr uint32_t kRecordTypeId = kRecordDescription<T>.typeId;

namespace detail {

// True when one value of type M has type `code` (a type code or a record's type id).
template <class M>
constexpr bool HoldsCode(uint32_t code) {
  switch (code) {
    case kTypeByte:
      return std::is_same_v<M, uint8_t>;
    case kTypeInt16:
      return IsInteger<M>(2);
    case kTypeInt32:
      return IsInteger<M>(4);
    case kTypeInt64:
    case kTypeDateTime:
      return IsInteger<M>(8);
    case kTypeString:
      return std::is_same_v<M, types::string_t>;
    case kTypeWideString:
      return std::is_same_v<M, types::wstring_t>;
    case kTypeBool:
      return std::is_same_v<M, bool>;
    default:
      if constexpr (DescribedRecord<M>) {
        return kRecordTypeId<M> == code;
      } else {
        return false;
      }
  }
}

// True when a member of type M may be declared with `code` and `flags`.
template <class M>
constexpr bool MatchesCodeAndFlags(uint32_t code, uint32_t flags) {
  switch (flags) {
    case kFlagNone:
      return HoldsCode<M>(code);
    case kFlagVector:
      if constexpr (VectorOf<M>::value) {
        using E = typename VectorOf<M>::Element;
        // Bits of a vector<bool> have no address to hand out.
        return IsBuiltinTypeCode(code) && !std::is_same_v<E, bool> && HoldsCode<E>(code);
      } else {
        return false;
      }
    case kFlagRecordVector:
      if constexpr (VectorOf<M>::value) {
        using E = typename VectorOf<M>::Element;
        return !IsBuiltinTypeCode(code) && DescribedRecord<E> && HoldsCode<E>(code);
      } else {
        return false;
      }
    case kFlagArray:
      if constexpr (ArrayOf<M>::value) {
        return ScalarCodeSize(code) != 0 && HoldsCode<typename ArrayOf<M>::Element>(code);
      } else {
        return false;
      }
    case kFlagHolder:
      if constexpr (HolderOf<M>::value) {
        using B = typename HolderOf<M>::Base;
        if constexpr (DescribedRecord<B>) {
          return kRecordTypeId<B> == code;
        } else {
          return false;
        }
      } else {
        return false;
      }
    default:
      return false;
  }
}

constexpr bool KnownFieldFlags(uint32_t flags) {
  return flags == kFlagNone || flags == kFlagVector || flags == kFlagRecordVector ||
         flags == kFlagArray || flags == kFlagHolder;
}

constexpr bool SameText(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace detail

// A field entry: member, name as the serializers show it, type code and flags.
template <class C, class M>
struct FieldDecl {
  M C::*member;
  const char* name;
  uint32_t code;
  uint32_t flags;
};

// A base-record entry: the record begins (at the base's offset) with record B.
template <class B>
struct BaseDecl {};

// Declares a field; does not compile when `code` and `flags` do not fit the member's type.
template <class C, class M>
consteval FieldDecl<C, M> Field(M C::*member, const char* name, uint32_t code, uint32_t flags) {
  if (name == nullptr || *name == 0) {
    detail::FieldNeedsAName();
  }
  if (!detail::KnownFieldFlags(flags)) {
    detail::FieldFlagsAreNotKnown();
  }
  if (!detail::MatchesCodeAndFlags<M>(code, flags)) {
    detail::FieldTypeDoesNotMatchItsCode();
  }
  return {member, name, code, flags};
}

// Declares a base-record entry for the described record B.
template <DescribedRecord B>
consteval BaseDecl<B> BaseRecord() {
  return {};
}

// The whole description of record type T.
template <class T, class... Entries>
struct RecordDescription {
  uint32_t typeId;
  const char* name;
  std::tuple<Entries...> entries;
};

namespace detail {

template <class T, class Entry>
inline constexpr bool kEntryOf = false;
template <class T, class C, class M>
inline constexpr bool kEntryOf<T, FieldDecl<C, M>> = std::is_base_of_v<C, T>;
template <class T, class B>
inline constexpr bool kEntryOf<T, BaseDecl<B>> = std::is_base_of_v<B, T> && !std::is_same_v<B, T>;

template <class C, class M>
constexpr const char* EntryName(const FieldDecl<C, M>& field) {
  return field.name;
}
template <class B>
constexpr const char* EntryName(const BaseDecl<B>&) {
  return nullptr;
}

}  // namespace detail

// Describes record T: its type id, its name and its entries in table order.
template <class T, class... Entries>
consteval RecordDescription<T, Entries...> Describe(uint32_t typeId, const char* name,
                                                    Entries... entries) {
  static_assert((detail::kEntryOf<T, Entries> && ...),
                "every entry must be a field or a base of the described record");
  if (name == nullptr || *name == 0) {
    detail::RecordNeedsAName();
  }
  if (typeId == 0 || typeId == kFlagEnd || IsBuiltinTypeCode(typeId)) {
    detail::RecordTypeIdMustNotBeATypeCode();
  }
  if constexpr (sizeof...(Entries) > 1) {
    const char* names[] = {detail::EntryName(entries)...};
    for (size_t i = 0; i < sizeof...(Entries); ++i) {
      for (size_t j = i + 1; j < sizeof...(Entries); ++j) {
        if (names[i] != nullptr && names[j] != nullptr && detail::SameText(names[i], names[j])) {
          detail::FieldNamesMustDiffer();
        }
      }
    }
  }
  return {typeId, name, std::tuple<Entries...>(entries...)};
}

}  // namespace ozo

#endif  // OZO_RECORD_DESCRIPTION_H_
