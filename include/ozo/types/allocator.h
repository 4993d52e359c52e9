// Allocator<T>: memory from an optional counted host allocator, else from the process heap.
#ifndef OZO_TYPES_ALLOCATOR_H_
#define OZO_TYPES_ALLOCATOR_H_

#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>

#include "host/allocator.h"
#include "ozo/ref_ptr.h"

namespace ozo::types {

template <class T>
class Allocator {
 public:
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  // Allocates from the process heap.
  Allocator() noexcept = default;
  // Allocates from `host` (the process heap when null).
  explicit Allocator(IAllocator* host) noexcept : host_(host) {}
  template <class U>
  Allocator(const Allocator<U>& other) noexcept : host_(other.host()) {}

  // Memory for `count` elements; raises std::bad_alloc when it cannot be had.
  T* allocate(size_t count) {
    if (count > std::numeric_limits<size_t>::max() / sizeof(T)) {
      throw std::bad_array_new_length();
    }
    size_t bytes = count * sizeof(T);
    void* block = host_ ? host_->Alloc(bytes) : ::operator new(bytes, std::nothrow);
    if (block == nullptr) {
      throw std::bad_alloc();
    }
    return static_cast<T*>(block);
  }

  // Gives memory from allocate back to where it came from.
  void deallocate(T* block, size_t /*count*/) noexcept {
    if (host_) {
      host_->Free(block);
    } else {
      ::operator delete(block);
    }
  }

  // The host allocator, or null for the process heap.
  IAllocator* host() const noexcept { return host_.get(); }

  template <class U>
  friend bool operator==(const Allocator& a, const Allocator<U>& b) noexcept {
    return a.host() == b.host();
  }

 private:
  ref_ptr<IAllocator> host_;
};

}  // namespace ozo::types

#endif  // OZO_TYPES_ALLOCATOR_H_
