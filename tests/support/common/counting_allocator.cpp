/*
 * Serves blocks from the C heap and counts them, with Alloc and Realloc first asking Refuse
 * whether forced failure or a spent budget denies the request.
 */
#include "tests/support/common/counting_allocator.h"

#include <cstdlib>

namespace vyn_test {

CountingAllocator::~CountingAllocator() = default;

bool CountingAllocator::Refuse() {
  if (failing_) {
    return true;
  }
  int budget = budget_.load();
  while (budget >= 0) {
    if (budget == 0) {
      return true;
    }
    // A failed exchange reloads budget, so the loop tests the fresh value; with a budget of 2, two
    // requests pass and the third finds 0.
    if (budget_.compare_exchange_weak(budget, budget - 1)) {
      return false;
    }
  }
  return false;
}

void* CountingAllocator::Alloc(size_t size) {
  ++allocations_;
  if (Refuse()) {
    return nullptr;
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) {
    ++live_;
  }
  return block;
}

void* CountingAllocator::Realloc(void* block, size_t size) {
  if (block == nullptr) {
    return Alloc(size);
  }
  if (Refuse()) {
    return nullptr;
  }
  // Size 0 becomes 1 because realloc with 0 may free the block, which live_ would still count.
  return std::realloc(block, size == 0 ? 1 : size);
}

void CountingAllocator::Free(void* block) {
  if (block == nullptr) {
    return;
  }
  ++frees_;
  --live_;
  std::free(block);
}

}  // namespace vyn_test
