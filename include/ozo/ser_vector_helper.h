// The per-vector-type helper through which the host's serializers size and walk a vector field
// without knowing its element type. Word 7 of a vector field's entry points at it. Its operations
// never raise; they answer with result codes.
#ifndef OZO_SER_VECTOR_HELPER_H_
#define OZO_SER_VECTOR_HELPER_H_

#include <cstddef>

#include "ozo/boundary.h"
#include "ozo/meta_info.h"
#include "ozo/record_allocator.h"
#include "ozo/record_description.h"
#include "ozo/result.h"
#include "ozo/types/containers.h"

namespace ozo {

class SerVectorHelper {
 public:
  // Slot 0: shrinks `vector` by dropping elements from the end or grows it with default elements
  // (zero for numbers, records with their defaults, in the vector's allocator). Memory
  // exhaustion gives rcOutOfMemory without a trace, and the vector keeps its former size.
  virtual ResultCode Resize(void* vector, size_t count) const = 0;
  // Slot 1: stores the number of elements.
  virtual ResultCode GetCount(void* vector, size_t* count) const = 0;
  // Slot 2: stores the address of element `index`; rcInvalidArgument when index >= count.
  virtual ResultCode GetElement(void* vector, size_t index, void** element) const = 0;
  // Slot 3: stores the element record type's block; null and rcNotFound for other elements.
  virtual ResultCode GetElementMeta(const StructMetaInfo** meta) const = 0;
  // Slot 4: stores the size of one element in bytes.
  virtual ResultCode GetElementSize(size_t* size) const = 0;
  // Every slot answers rcInvalidArgument for a null pointer argument.

 protected:
  ~SerVectorHelper() = default;
};

template <class V>
class SerVectorHelperImpl;

template <class E>
class SerVectorHelperImpl<types::vector_t<E>> final : public SerVectorHelper {
  using Vector = types::vector_t<E>;

 public:
  constexpr SerVectorHelperImpl() = default;

  ResultCode Resize(void* vector, size_t count) const override {
    if (vector == nullptr) {
      return rcInvalidArgument;
    }
    Vector& elements = *static_cast<Vector*>(vector);
    size_t before = elements.size();
    try {
      elements.resize(count);
      if constexpr (detail::kHasAllocatedMembers<E>) {
        for (size_t i = before; i < elements.size(); ++i) {
          UseAllocator(elements[i], elements.get_allocator().host());
        }
      }
      return rcOk;
    } catch (...) {
      if (elements.size() > before) {
        elements.erase(elements.begin() + static_cast<std::ptrdiff_t>(before), elements.end());
      }
      return ConstructionGuard(nullptr);
    }
  }

  ResultCode GetCount(void* vector, size_t* count) const override {
    if (vector == nullptr || count == nullptr) {
      return rcInvalidArgument;
    }
    *count = static_cast<const Vector*>(vector)->size();
    return rcOk;
  }

  ResultCode GetElement(void* vector, size_t index, void** element) const override {
    if (vector == nullptr || element == nullptr) {
      return rcInvalidArgument;
    }
    Vector& elements = *static_cast<Vector*>(vector);
    if (index >= elements.size()) {
      *element = nullptr;
      return rcInvalidArgument;
    }
    *element = &elements[index];
    return rcOk;
  }

  ResultCode GetElementMeta(const StructMetaInfo** meta) const override {
    if (meta == nullptr) {
      return rcInvalidArgument;
    }
    if constexpr (DescribedRecord<E>) {
      *meta = RecordMeta<E>();
      return rcOk;
    } else {
      *meta = nullptr;
      return rcNotFound;
    }
  }

  ResultCode GetElementSize(size_t* size) const override {
    if (size == nullptr) {
      return rcInvalidArgument;
    }
    *size = sizeof(E);
    return rcOk;
  }
};

// The one helper object of vector type V.
template <class V>
inline constexpr SerVectorHelperImpl<V> kVectorHelper{};

}  // namespace ozo

#endif  // OZO_SER_VECTOR_HELPER_H_
