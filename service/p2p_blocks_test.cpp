/*
 * Checks the block arithmetic without any storage: counts and lengths first, then single
 * placements from a table, then a whole upload in shuffled order, and last the search for the
 * first gap. PlaceBlock does not change the held blocks it is given, so the upload test plays the
 * store's part and carries the block size and the held map from one call to the next.
 */
#include "service/p2p_blocks.h"

#include <gtest/gtest.h>

namespace vynd {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

TEST(P2PBlocksTest, CountsAndLengths) {
  EXPECT_EQ(BlockCount(0, 0), 1u);
  EXPECT_EQ(BlockCount(0, kMiB), 1u);
  EXPECT_EQ(BlockCount(5, 0), 0u) << "unknown block size";
  EXPECT_EQ(BlockCount(3 * kMiB, kMiB), 3u);
  // Three full blocks take 900000 of the 1048577 bytes; the remaining 148577 make block 3, whose
  // length is checked next.
  EXPECT_EQ(BlockCount(kMiB + 1, 300000), 4u);
  EXPECT_EQ(BlockLength(kMiB + 1, 300000, 3), 148577u);
  EXPECT_EQ(BlockLength(kMiB + 1, 300000, 0), 300000u);
  EXPECT_EQ(BlockLength(0, 0, 0), 0u);
  // Rounding up by adding to the size first would overflow here; dividing and then looking at the
  // remainder does not.
  EXPECT_EQ(BlockCount(UINT64_MAX, 1), UINT64_MAX);
}

TEST(P2PBlocksTest, PlacesBlocksAndReadsTheBlockSizeFromThem) {
  const HeldBlocks none;
  // One call to PlaceBlock: the object and what it holds, the block offered, then the expected
  // result. Fields after `refused` matter only for blocks that are taken.
  struct Case {
    const char* name;
    uint64_t size;
    uint64_t block_size;
    HeldBlocks held;
    uint32_t number;
    uint64_t length;
    bool refused;
    uint64_t block_size_after;
    std::vector<uint32_t> misfits;
    bool held_already;
    bool completes;
  } cases[] = {
      {"block 0 shorter than the object sets the block size",
       10,
       0,
       none,
       0,
       4,
       false,
       4,
       {},
       false,
       false},
      {"block 0 as long as the object is the only block",
       10,
       0,
       none,
       0,
       10,
       false,
       10,
       {},
       false,
       true},
      {"block 0 longer than the object", 10, 0, none, 0, 11, true, 0, {}, false, false},
      {"an empty object is one empty block", 0, 0, none, 0, 0, false, 0, {}, false, true},
      {"an empty object has no block 1", 0, 0, none, 1, 0, true, 0, {}, false, false},
      {"an empty block of a non-empty object", 10, 0, none, 1, 0, true, 0, {}, false, false},
      {"a block that ends past the end whatever the block size",
       10,
       0,
       none,
       2,
       4,
       true,
       0,
       {},
       false,
       false},
      {"a block ending at the end has the block size",
       12,
       0,
       none,
       2,
       4,
       false,
       4,
       {},
       false,
       false},
      {"a full block that cannot be the last", 10, 0, none, 2, 3, false, 3, {}, false, false},
      {"block 1 could be full (3) or last (7)", 10, 0, none, 1, 3, false, 0, {}, false, false},
      {"a huge block number", 10, 0, none, UINT32_MAX, 1, true, 0, {}, false, false},
      {"block 0 places the unplaced blocks",
       10,
       0,
       {{1, 3}, {2, 3}},
       0,
       7,
       false,
       7,
       {2},
       false,
       true},
      {"block 0 of blocks of 3 drops the other reading",
       10,
       0,
       {{1, 3}},
       0,
       3,
       false,
       3,
       {},
       false,
       false},
      {"the last block completes",
       10,
       3,
       {{0, 3}, {1, 3}, {2, 3}},
       3,
       1,
       false,
       3,
       {},
       false,
       true},
      {"a held block again", 10, 3, {{0, 3}}, 0, 3, false, 3, {}, true, false},
      {"a block past the end of a known size", 10, 3, none, 4, 1, true, 3, {}, false, false},
      {"a block longer than the known size", 30, 3, none, 1, 4, true, 3, {}, false, false},
      {"a last block of the wrong length", 10, 3, none, 3, 2, true, 3, {}, false, false},
      {"too many blocks", uint64_t{1} << 30, 0, none, 0, 512, true, 512, {}, false, false},
      {"as many blocks as allowed",
       uint64_t{1} << 30,
       0,
       none,
       0,
       1024,
       false,
       1024,
       {},
       false,
       false},
  };
  // In an object of 10 bytes, block 1 of 3 bytes leaves 7 before it, which blocks of 7 would also
  // explain, so the size stays 0. Block 2 of 3 bytes also leaves 7, but two equal blocks cannot
  // fill 7, so the size is 3. When block 0 then brings 7 bytes, there are two blocks: the held
  // block 1 fits and block 2 is a misfit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BlockPlacement placement = PlaceBlock(c.size, c.block_size, c.held, c.number, c.length);
    EXPECT_EQ(!placement.refusal.empty(), c.refused) << placement.refusal;
    if (c.refused) {
      // A refused block changes nothing, so its other result fields are not compared.
      continue;
    }
    EXPECT_EQ(placement.block_size, c.block_size_after);
    EXPECT_EQ(placement.misfits, c.misfits);
    EXPECT_EQ(placement.held_already, c.held_already);
    EXPECT_EQ(placement.completes, c.completes);
  }
}

TEST(P2PBlocksTest, ShuffledBlocksCompleteOnceAllAreHeld) {
  // Blocks of 4 bytes of an object of 18: the short last block and block 1 arrive first, while
  // the block size is not known.
  const uint64_t size = 18;
  HeldBlocks held;
  uint64_t block_size = 0;
  // Block 4 leaves 16 bytes before it, which four blocks of 4 would fill, and block 1 leaves 14,
  // so neither settles the size. Block 3 also leaves 14, which three equal blocks cannot fill, so
  // its 4 bytes are the block size.
  const uint32_t order[] = {4, 1, 3, 0, 2};
  for (size_t i = 0; i < std::size(order); ++i) {
    SCOPED_TRACE(order[i]);
    // Block 4 starts at byte 16 of 18 and holds the last 2.
    uint64_t length = order[i] == 4 ? 2 : 4;
    BlockPlacement placement = PlaceBlock(size, block_size, held, order[i], length);
    ASSERT_TRUE(placement.refusal.empty()) << placement.refusal;
    EXPECT_TRUE(placement.misfits.empty());
    // Must be carried into the next call together with the held map: a size of 0 would make the
    // next block work it out again.
    block_size = placement.block_size;
    held[order[i]] = length;
    EXPECT_EQ(placement.completes, i + 1 == std::size(order));
  }
  EXPECT_EQ(block_size, 4u);
}

TEST(P2PBlocksTest, FirstMissingBlock) {
  // With an unknown block size the count is 0, so no block can be named as missing.
  EXPECT_EQ(FirstMissingBlock(10, 0, {{1, 3}}), std::nullopt) << "block size unknown";
  // An empty object needs no block size: it has one block, and that one is missing until block 0
  // is held.
  EXPECT_EQ(FirstMissingBlock(0, 0, {}), 0u);
  EXPECT_EQ(FirstMissingBlock(0, 0, {{0, 0}}), std::nullopt);
  EXPECT_EQ(FirstMissingBlock(10, 3, {}), 0u);
  // The search stops at the gap after block 0; holding block 2 does not move it further.
  EXPECT_EQ(FirstMissingBlock(10, 3, {{0, 3}, {2, 3}}), 1u);
  EXPECT_EQ(FirstMissingBlock(10, 3, {{0, 3}, {1, 3}, {2, 3}}), 3u);
  // Blocks of 3, 3, 3 and 1 bytes make up the 10, so nothing is missing.
  EXPECT_EQ(FirstMissingBlock(10, 3, {{0, 3}, {1, 3}, {2, 3}, {3, 1}}), std::nullopt);
}

}  // namespace
}  // namespace vynd
