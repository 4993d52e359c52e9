/*
 * Checks the allocator through its count of live blocks, which has to follow successful
 * allocations and frees and nothing else.
 */
#include "refhost/host_allocator.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host/host_object.h"

// Sanitizer allocators abort on impossible sizes instead of returning null.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VYN_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The __has_feature calls stand in a nested #if because a preprocessor without it could not parse
// them.
#define VYN_SANITIZED_ALLOCATOR 1
#endif
#endif

namespace refhost {
namespace {

TEST(HostAllocatorTest, CountsLiveBlocksAndKeepsContentWhenResizing) {
  auto allocator = ozo::MakeHostObject<HostAllocator>();
  void* empty = allocator->Alloc(0);
  ASSERT_NE(empty, nullptr) << "a zero-byte request still gives a block";
  char* block = static_cast<char*>(allocator->Alloc(8));
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "abcdefgh", 8);
  EXPECT_EQ(allocator->LiveBlocks(), 2);

  // Growing from 8 bytes to 1 MiB may move the block, so the old pointer is not used again.
  char* grown = static_cast<char*>(allocator->Realloc(block, 1 << 20));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::memcmp(grown, "abcdefgh", 8), 0);
  EXPECT_EQ(allocator->LiveBlocks(), 2) << "resizing neither adds nor removes a block";

  void* fresh = allocator->Realloc(nullptr, 16);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(allocator->LiveBlocks(), 3) << "resizing null allocates";

  allocator->Free(nullptr);
  allocator->Free(grown);
  allocator->Free(empty);
  allocator->Free(fresh);
  EXPECT_EQ(allocator->LiveBlocks(), 0);
}

TEST(HostAllocatorTest, ExhaustedMemoryGivesNullAndKeepsTheBlock) {
#ifdef VYN_SANITIZED_ALLOCATOR
  GTEST_SKIP() << "the sanitizer's allocator does not return null";
#endif
  auto allocator = ozo::MakeHostObject<HostAllocator>();
  // No block of SIZE_MAX bytes can exist, so malloc returns null and nothing is counted.
  EXPECT_EQ(allocator->Alloc(SIZE_MAX), nullptr);
  void* block = allocator->Alloc(4);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(allocator->Realloc(block, SIZE_MAX), nullptr);
  // realloc leaves the old block valid when it fails, so it still counts and still has to be
  // freed.
  EXPECT_EQ(allocator->LiveBlocks(), 1);
  allocator->Free(block);
  EXPECT_EQ(allocator->LiveBlocks(), 0);
}

}  // namespace
}  // namespace refhost
