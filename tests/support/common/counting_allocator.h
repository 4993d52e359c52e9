// An allocator that counts live blocks and can be told to fail.
#ifndef TESTS_SUPPORT_COMMON_COUNTING_ALLOCATOR_H_
#define TESTS_SUPPORT_COMMON_COUNTING_ALLOCATOR_H_

#include <atomic>
#include <cstddef>

#include "host/allocator.h"
#include "ozo/interface_table.h"

namespace vyn_test {

class CountingAllocator : public ozo::IAllocator {
 public:
  using Interfaces = ozo::Interfaces<ozo::Entry<ozo::IAllocator, ozo::IObject, ozo::IAllocator>>;

  ~CountingAllocator();

  // Makes every later Alloc and Realloc fail (true) or succeed again (false).
  void SetFailing(bool failing) { failing_ = failing; }
  // Lets `count` more allocations succeed, then fails the rest.
  void FailAfter(int count) { budget_ = count; }
  // Blocks handed out and not yet freed.
  int LiveBlocks() const { return live_; }
  // Calls of Alloc so far.
  int Allocations() const { return allocations_; }
  // Calls of Free with a block so far.
  int Frees() const { return frees_; }

  void* Alloc(size_t size) override;
  void* Realloc(void* block, size_t size) override;
  void Free(void* block) override;

 private:
  bool Refuse();

  std::atomic<bool> failing_{false};
  std::atomic<int> budget_{-1};
  std::atomic<int> live_{0};
  std::atomic<int> allocations_{0};
  std::atomic<int> frees_{0};
};

}  // namespace vyn_test

#endif  // TESTS_SUPPORT_COMMON_COUNTING_ALLOCATOR_H_
