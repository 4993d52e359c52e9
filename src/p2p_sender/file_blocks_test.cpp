/*
 * Checks the block arithmetic with tables of sizes, mostly at the edges: empty files, exact
 * multiples, one byte more, and values near the 32-bit and 64-bit limits. The functions keep no
 * state, so the cases are independent and can run in any order. Refused counts are checked by the
 * code of the exception they raise.
 */
#include "p2p_sender/file_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "ozo/exception.h"

namespace vyn {
namespace {

constexpr uint64_t kMiB = 0x100000;
constexpr uint64_t kMax64 = std::numeric_limits<uint64_t>::max();
constexpr uint32_t kMax32 = std::numeric_limits<uint32_t>::max();

TEST(FileBlocksTest, ChunkSizeChoosesOneMebibyteForZero) {
  EXPECT_EQ(ChunkSize(0), kMiB);
  EXPECT_EQ(ChunkSize(300000), 300000u);
}

TEST(FileBlocksTest, BlockCountRoundsUpAndStopsAtTheBlockNumberField) {
  struct Case {
    uint64_t file_size;
    uint32_t size;
    uint64_t count;  // 0 with refused: the count does not fit
    bool refused;
  };
  // 1048577 bytes in blocks of 300000 make three full blocks and one of 148577, so 4. With blocks
  // of one byte the count equals the file size, which puts the limit exactly between 2^32 and 2^32
  // + 1.
  const Case cases[] = {
      {0, 1, 0, false},
      {1, kMiB, 1, false},
      {kMiB, kMiB, 1, false},
      {kMiB + 1, kMiB, 2, false},
      {kMiB + 1, 300000, 4, false},
      {3 * kMiB, kMiB, 3, false},
      {kMaxBlockCount, 1, kMaxBlockCount, false},
      {kMaxBlockCount + 1, 1, 0, true},
      {kMax64, kMax32, 0, true},  // (2^64 - 1) / (2^32 - 1) = 2^32 + 1 blocks
      {kMax64, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file_size << " bytes in blocks of " << c.size);
    if (c.refused) {
      // Caught by hand rather than with EXPECT_THROW, so that the result code can be checked too.
      try {
        BlockCount(c.file_size, c.size);
        ADD_FAILURE() << "the count was accepted";
      } catch (const ozo::SystemException& e) {
        EXPECT_EQ(e.Code(), ozo::rcInvalidSize);
      }
    } else {
      EXPECT_EQ(BlockCount(c.file_size, c.size), c.count);
    }
  }
}

TEST(FileBlocksTest, BlockLengthNeverReachesPastTheFile) {
  struct Case {
    uint64_t file_size;
    uint64_t offset;
    uint32_t size;
    uint32_t length;
  };
  // In the last case offset + size would wrap past 2^64; the length has to come from the bytes
  // left, here 1.
  const Case cases[] = {
      {10000, 0, 4000, 4000},          {10000, 8000, 4000, 2000}, {10000, 10000, 4000, 0},
      {10000, 12000, 4000, 0},         {10, 0, kMax32, 10},       {0, 0, 4000, 0},
      {kMax64, kMax64 - 1, kMax32, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " of " << c.file_size);
    EXPECT_EQ(BlockLength(c.file_size, c.offset, c.size), c.length);
  }
}

TEST(FileBlocksTest, BlockOffsetIsComputedInSixtyFourBits) {
  // In 32 bits this product would come out as 1.
  EXPECT_EQ(BlockOffset(kMax32, kMax32), uint64_t{kMax32} * kMax32);
  EXPECT_EQ(BlockOffset(3, 300000), 900000u);
}

}  // namespace
}  // namespace vyn
