// The host's memory allocator.
#ifndef HOST_ALLOCATOR_H_
#define HOST_ALLOCATOR_H_

#include <cstddef>

#include "ozo/object.h"

namespace ozo {

struct IAllocator : IObject {
  static constexpr InterfaceId kId = 0x9CCA5603;

  // Returns `size` bytes, or null when memory is exhausted.
  virtual void* Alloc(size_t size) = 0;
  // Resizes a block from Alloc, keeping its contents; null on failure (the block stays valid).
  virtual void* Realloc(void* block, size_t size) = 0;
  // Returns a block from Alloc or Realloc; null is ignored.
  virtual void Free(void* block) = 0;

 protected:
  ~IAllocator() = default;
};

}  // namespace ozo

#endif  // HOST_ALLOCATOR_H_
