// The per-record descriptor through which the host's serializers construct, copy and destroy
// records they handle generically. One static SerObjDescriptorImpl<T> exists per record type; its
// StructMetaInfo points at it.
//
// Descriptors are C++ helpers shared with serializers built from the same headers, not counted
// interfaces: copying a record may raise (std::bad_alloc, or a record's own refusal to be copied),
// and the serializer that calls Construct, New or Assign catches what they raise.
#ifndef OZO_SER_OBJ_DESCRIPTOR_H_
#define OZO_SER_OBJ_DESCRIPTOR_H_

#include <new>
#include <type_traits>

#include "host/allocator.h"
#include "ozo/held_record.h"
#include "ozo/record_allocator.h"

namespace ozo {

class SerObjDescriptorHelper {
 public:
  // Slot 0: builds a record at `place` (a default record when `source` is null, else a copy of
  // `source`) and returns `place`; null `place` does nothing and returns null. When the copy
  // raises, `place` is left holding a default record and the exception propagates.
  virtual void* Construct(void* place, const void* source) const = 0;
  // Slot 1: a record built as by Construct in `allocator`'s memory, its texts and vectors in
  // that allocator too; null when the allocator is null or has no memory. Raises as Construct
  // does, after giving the memory back.
  virtual void* New(IAllocator* allocator, const void* source) const = 0;
  // Slot 2: destroys the record at `place` (its texts and vectors free their memory); the memory
  // itself stays with the caller. Null does nothing.
  virtual void Destroy(void* place) const = 0;
  // Slot 3: copy-assigns `source` to `destination`; the destination keeps its allocators. Either
  // pointer null does nothing.
  virtual void Assign(const void* source, void* destination) const = 0;
  // Slot 4: a yes/no question whose meaning belongs to the host; every record here answers no.
  virtual bool HostQuery() const = 0;

  // The record at `record` as the HeldRecord it begins with, or null when records of this type
  // cannot sit in a RecordHolder (they do not derive from HeldRecord).
  HeldRecord* AsHeldRecord(void* record) const {
    return as_held_ != nullptr && record != nullptr ? as_held_(record) : nullptr;
  }

 protected:
  // Converts a record's address to its HeldRecord.
  using HeldCast = HeldRecord* (*)(void*);

  explicit constexpr SerObjDescriptorHelper(HeldCast as_held) : as_held_(as_held) {}
  ~SerObjDescriptorHelper() = default;

 private:
  HeldCast as_held_;
};

template <class T>
class SerObjDescriptorImpl final : public SerObjDescriptorHelper {
  static_assert(std::is_nothrow_default_constructible_v<T>,
                "a record's default construction must not fail: it is the fallback of a failed "
                "copy (give texts and vectors no default contents)");
  static_assert(std::is_copy_constructible_v<T> && std::is_copy_assignable_v<T>,
                "records are copied by their descriptor; a record that refuses copies declares a "
                "copy constructor and assignment that raise");

 public:
  constexpr SerObjDescriptorImpl() : SerObjDescriptorHelper(HeldCastOfT()) {}

  void* Construct(void* place, const void* source) const override {
    if (place == nullptr) {
      return nullptr;
    }
    if (source == nullptr) {
      new (place) T();
      return place;
    }
    try {
      new (place) T(*static_cast<const T*>(source));
    } catch (...) {
      new (place) T();
      throw;
    }
    return place;
  }

  void* New(IAllocator* allocator, const void* source) const override {
    if (allocator == nullptr) {
      return nullptr;
    }
    void* place = allocator->Alloc(sizeof(T));
    if (place == nullptr) {
      return nullptr;
    }
    try {
      Construct(place, source);
      UseAllocator(*static_cast<T*>(place), allocator);
    } catch (...) {
      // Construct leaves a default record behind when it raises.
      Destroy(place);
      allocator->Free(place);
      throw;
    }
    return place;
  }

  void Destroy(void* place) const override {
    if (place != nullptr) {
      static_cast<T*>(place)->~T();
    }
  }

  void Assign(const void* source, void* destination) const override {
    if (source != nullptr && destination != nullptr && source != destination) {
      *static_cast<T*>(destination) = *static_cast<const T*>(source);
    }
  }

  bool HostQuery() const override { return false; }

 private:
  // The HeldRecord conversion for T, or null when T is not a held record.
  static constexpr HeldCast HeldCastOfT() {
    if constexpr (std::is_base_of_v<HeldRecord, T>) {
      return [](void* record) -> HeldRecord* { return static_cast<T*>(record); };
    } else {
      return nullptr;
    }
  }
};

}  // namespace ozo

#endif  // OZO_SER_OBJ_DESCRIPTOR_H_
