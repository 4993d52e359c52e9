// UseAllocator: moves the texts and vectors of a value into one allocator's memory.
//
// Records built for the host's serializers keep their texts and vectors in the host allocator
// that gave the record its memory (SerObjDescriptorImpl<T>::New), and elements appended to a
// vector by its helper use the vector's allocator, so a record made by a serializer draws all of
// its memory from one place. Only described members are moved; other members keep theirs.
#ifndef OZO_RECORD_ALLOCATOR_H_
#define OZO_RECORD_ALLOCATOR_H_

#include <tuple>
#include <type_traits>
#include <utility>

#include "host/allocator.h"
#include "ozo/record_description.h"

namespace ozo {

namespace detail {

// Values whose memory UseAllocator moves: texts, vectors and described records.
template <class M>
inline constexpr bool kHasAllocatedMembers = kIsText<M> || VectorOf<M>::value || DescribedRecord<M>;

}  // namespace detail

// Makes `value` (a text, a vector, or a described record with all its described texts, vectors,
// nested records and bases) allocate from `allocator` (the process heap when null). Contents are
// kept; memory moves only where the allocator differs. Raises std::bad_alloc.
template <class M>
void UseAllocator(M& value, IAllocator* allocator);

namespace detail {

// UseAllocator for one described field of `record`.
template <class T, class C, class M>
void UseAllocatorIn(T& record, const FieldDecl<C, M>& field, IAllocator* allocator) {
  if constexpr (kHasAllocatedMembers<M>) {
    UseAllocator(record.*field.member, allocator);
  }
}

// UseAllocator for the base part B of `record`.
template <class T, class B>
void UseAllocatorIn(T& record, const BaseDecl<B>&, IAllocator* allocator) {
  UseAllocator(static_cast<B&>(record), allocator);
}

}  // namespace detail

template <class M>
void UseAllocator(M& value, IAllocator* allocator) {
  if constexpr (detail::kIsText<M> || detail::VectorOf<M>::value) {
    if (value.get_allocator().host() != allocator) {
      value = M(std::move(value), typename M::allocator_type(allocator));
    }
    if constexpr (detail::VectorOf<M>::value) {
      if constexpr (detail::kHasAllocatedMembers<typename detail::VectorOf<M>::Element>) {
        for (auto& element : value) {
          UseAllocator(element, allocator);
        }
      }
    }
  } else if constexpr (DescribedRecord<M>) {
    std::apply(
        [&](const auto&... entry) { (detail::UseAllocatorIn(value, entry, allocator), ...); },
        kRecordDescription<M>.entries);
  }
}

}  // namespace ozo

#endif  // OZO_RECORD_ALLOCATOR_H_
