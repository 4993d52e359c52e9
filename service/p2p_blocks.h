// How the P2P store cuts an object into blocks. Every block but the last has the block size and
// the last holds the rest; an empty object is one empty block. The store does not prescribe the
// block size of an upload: it reads it from the blocks themselves. Block 0 always tells it (a
// block 0 shorter than the object has the block size, one as long as the object is the only
// block); any other block tells it unless it could be a full block and the shorter last block
// alike, in which case it is held, unplaced, until the block size is known, and then kept or
// dropped by whether it fits.
#ifndef SERVICE_P2P_BLOCKS_H_
#define SERVICE_P2P_BLOCKS_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vynd {

// Block size the module uses when the store leaves the choice to it, and the largest file it
// uploads whole.
inline constexpr uint32_t kModuleBlockSize = uint32_t{1} << 20;
// Most blocks one object may be cut into.
inline constexpr uint64_t kMaxP2PBlocks = uint64_t{1} << 20;

// Number of blocks of an object of `size` bytes in blocks of `block_size` bytes: 1 for an empty
// object, 0 when the block size is not known (0) for a non-empty one.
uint64_t BlockCount(uint64_t size, uint64_t block_size);

// Length of block `number`, which must be below BlockCount(size, block_size).
uint64_t BlockLength(uint64_t size, uint64_t block_size, uint64_t number);

// The blocks a partial object holds: block number → length.
using HeldBlocks = std::map<uint32_t, uint64_t>;

// What one uploaded block does to a partial object.
struct BlockPlacement {
  // Empty when the block is taken; otherwise why it does not fit (a refusal: nothing changes).
  std::string refusal;
  // The object's block size with this block: 0 while it is still not known.
  uint64_t block_size = 0;
  // Held blocks that the block size this block made known does not fit; they are dropped.
  std::vector<uint32_t> misfits;
  // The block is held already with this length: nothing needs writing.
  bool held_already = false;
  // With this block the object holds all of its blocks.
  bool completes = false;
};

// Places block `number` of `length` bytes in an object of `size` bytes whose block size is
// `block_size` (0: not known yet) and which holds `held`.
BlockPlacement PlaceBlock(uint64_t size, uint64_t block_size, const HeldBlocks& held,
                          uint32_t number, uint64_t length);

// The first block an object of `size` bytes in blocks of `block_size` lacks; nullopt when the
// block size is not known or it lacks none.
std::optional<uint32_t> FirstMissingBlock(uint64_t size, uint64_t block_size,
                                          const HeldBlocks& held);

}  // namespace vynd

#endif  // SERVICE_P2P_BLOCKS_H_
