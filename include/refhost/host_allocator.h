// The reference host's allocator: the process heap, with a count of live blocks.
#ifndef REFHOST_HOST_ALLOCATOR_H_
#define REFHOST_HOST_ALLOCATOR_H_

#include <atomic>
#include <cstddef>

#include "host/allocator.h"
#include "ozo/interface_table.h"

namespace refhost {

class HostAllocator : public ozo::IAllocator {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::IAllocator, ozo::IObject, ozo::IAllocator>>;

  // Blocks handed out and not yet freed.
  int64_t LiveBlocks() const { return live_.load(std::memory_order_relaxed); }

  // A block of at least `size` bytes (one byte for 0), or null when memory is exhausted.
  void* Alloc(size_t size) override;
  // Resizes `block` (Alloc when null), or null with `block` untouched on failure.
  void* Realloc(void* block, size_t size) override;
  // Frees a block of Alloc or Realloc; null is ignored.
  void Free(void* block) override;

 private:
  std::atomic<int64_t> live_{0};
};

}  // namespace refhost

#endif  // REFHOST_HOST_ALLOCATOR_H_
