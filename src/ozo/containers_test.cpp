/*
 * Checks where the containers get their memory: from the host allocator they are given or, without
 * one, from the process heap. The fixture's allocator counts allocations, live blocks and
 * references and can be told to refuse, so the tests see allocation behaviour directly and not
 * just through the contents. The last test needs no host and covers byte views of containers.
 */
#include "ozo/types/containers.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "tests/support/common/host_fixture.h"

namespace ozo::types {
namespace {

class ContainersTest : public vyn_test::HostFixture {
 protected:
  template <class T>
  Allocator<T> Host() const {
    return Allocator<T>(allocator());
  }
  // References held on the host allocator besides the fixture's and the locator's.
  uint32_t References() const {
    // Release returns the count left once the temporary AddRef is undone, so the pair reads the
    // count without changing it.
    allocator()->AddRef();
    return allocator()->Release();
  }
};

TEST_F(ContainersTest, TextsAndVectorsTakeHostMemoryAndGiveItBack) {
  {
    string_t text(Host<char>());
    text.assign(40, 'x');
    wstring_t wide(Host<char16_t>());
    wide.assign(20, u'y');
    bytes_t bytes(Host<uint8_t>());
    bytes.resize(100);
    // Forty narrow and twenty wide characters exceed the inline buffers, so each of the three
    // containers owns one block.
    EXPECT_EQ(allocator()->LiveBlocks(), 3);
    EXPECT_EQ(std::string_view(text), std::string(40, 'x'));
    EXPECT_EQ(bytes.size(), 100u);
  }
  EXPECT_EQ(allocator()->LiveBlocks(), 0);
  EXPECT_EQ(allocator()->Frees(), allocator()->Allocations());
}

TEST_F(ContainersTest, ShortTextsStayInline) {
  // The inline buffer holds 15 narrow or 7 wide characters plus the terminator.
  string_t narrow(15, 'a', Host<char>());
  wstring_t wide(7, u'a', Host<char16_t>());
  EXPECT_EQ(allocator()->Allocations(), 0);
  // The 16th narrow and the 8th wide character no longer fit, so each text moves to one block.
  narrow.push_back('b');
  wide.push_back(u'b');
  EXPECT_EQ(allocator()->Allocations(), 2);
}

TEST_F(ContainersTest, EveryContainerHoldsAReferenceToItsAllocator) {
  uint32_t before = References();
  {
    string_t text(Host<char>());
    vector_t<int32_t> numbers(Host<int32_t>());
    // Two containers add two references although neither holds an element.
    EXPECT_EQ(References(), before + 2);
  }
  EXPECT_EQ(References(), before);
}

TEST_F(ContainersTest, CopiesKeepTheHostAllocatorAndMovesPropagateIt) {
  vector_t<int32_t> source({1, 2, 3}, Host<int32_t>());
  vector_t<int32_t> copy(source);
  EXPECT_EQ(copy.get_allocator().host(), allocator());
  EXPECT_EQ(allocator()->LiveBlocks(), 2);

  vector_t<int32_t> heap{4, 5};
  heap = std::move(copy);
  EXPECT_EQ(heap.get_allocator().host(), allocator());
  EXPECT_EQ(heap, (vector_t<int32_t>{1, 2, 3}));

  // Copy-assignment keeps the destination's allocator.
  vector_t<int32_t> other{9};
  // The new elements come from the process heap, so the host still has two blocks: the source's
  // and the one moved into `heap`.
  other = source;
  EXPECT_EQ(other.get_allocator().host(), nullptr);
  EXPECT_EQ(allocator()->LiveBlocks(), 2);
}

TEST_F(ContainersTest, RefusedMemoryRaisesBadAllocAndLosesNothing) {
  string_t text("kept", Host<char>());
  allocator()->SetFailing(true);
  EXPECT_THROW(text.assign(100, 'z'), std::bad_alloc);
  // The four characters were inline and stay untouched when the larger block is refused.
  EXPECT_EQ(text, "kept");
  bytes_t bytes(Host<uint8_t>());
  EXPECT_THROW(bytes.resize(10), std::bad_alloc);
  EXPECT_TRUE(bytes.empty());
  allocator()->SetFailing(false);
  EXPECT_EQ(allocator()->LiveBlocks(), 0);
}

TEST_F(ContainersTest, WithoutHostMemoryComesFromTheProcessHeap) {
  string_t text(100, 'h');
  // Parentheses make fifty elements of value 7; braces would make the two elements 50 and 7.
  vector_t<uint64_t> numbers(50, 7);
  EXPECT_EQ(text.get_allocator().host(), nullptr);
  EXPECT_EQ(numbers[49], 7u);
  EXPECT_EQ(allocator()->Allocations(), 0);
}

TEST_F(ContainersTest, AllocatorsAreEqualWhenTheyShareTheirHost) {
  EXPECT_TRUE(Host<char>() == Host<int>());
  EXPECT_TRUE(Allocator<char>() == Allocator<int>());
  EXPECT_FALSE(Host<char>() == Allocator<char>());
}

TEST(ByteRangeTest, CoversTheBytesOfAContainer) {
  bytes_t bytes{1, 2, 3};
  byte_range_t range = ByteRange(bytes);
  EXPECT_EQ(range.size(), 3u);
  EXPECT_FALSE(range.empty());
  EXPECT_EQ(range.begin()[2], 3);

  vector_t<uint32_t> words{1, 2};
  // The size counts bytes, not elements: two 4-byte words give 8.
  EXPECT_EQ(ByteRange(words).size(), 8u);
  EXPECT_TRUE(byte_range_t{}.empty());
  EXPECT_EQ(byte_range_t{}.size(), 0u);
}

}  // namespace
}  // namespace ozo::types
