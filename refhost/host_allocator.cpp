/*
 * Hands out malloc blocks and keeps in live_ how many are not yet freed; a request for 0 bytes
 * takes 1.
 */
#include "refhost/host_allocator.h"

#include <cstdlib>

namespace refhost {

void* HostAllocator::Alloc(size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) {
    live_.fetch_add(1, std::memory_order_relaxed);
  }
  return block;
}

void* HostAllocator::Realloc(void* block, size_t size) {
  if (block == nullptr) {
    return Alloc(size);
  }
  // Never 0, as realloc may then free the block, which live_ still counts.
  return std::realloc(block, size == 0 ? 1 : size);
}

void HostAllocator::Free(void* block) {
  if (block == nullptr) {
    return;
  }
  live_.fetch_sub(1, std::memory_order_relaxed);
  std::free(block);
}

}  // namespace refhost
