// The block arithmetic of file uploads: when a file goes whole, how it is cut into blocks, and
// how much of a block lies inside the file. Block numbers travel in a 32-bit field, so a file
// is refused when its blocks would need more numbers than that field holds.
#ifndef P2P_SENDER_FILE_BLOCKS_H_
#define P2P_SENDER_FILE_BLOCKS_H_

#include <cstdint>

namespace vyn {

// Largest file that is uploaded in one piece.
inline constexpr uint64_t kWholeFileLimit = 0x100000;
// Block size of a file sent in blocks when the service leaves the choice to the module.
inline constexpr uint32_t kDefaultBlockSize = 0x100000;
// Most blocks a file may have: block numbers 0 to 0xFFFFFFFF.
inline constexpr uint64_t kMaxBlockCount = uint64_t{1} << 32;

// `requested`, or kDefaultBlockSize when it is 0.
uint32_t ChunkSize(uint32_t requested);

// Number of blocks of `size` bytes (not 0) that cover `file_size` bytes, the last one possibly
// shorter. Raises SystemException(rcInvalidSize) when that is more than kMaxBlockCount.
uint64_t BlockCount(uint64_t file_size, uint32_t size);

// Byte offset of block `number` of `size` bytes.
uint64_t BlockOffset(uint32_t number, uint32_t size);

// Bytes of a block of `size` bytes at `offset` that lie inside a file of `file_size` bytes:
// `size`, fewer for the last block, 0 for a block at or past the end.
uint32_t BlockLength(uint64_t file_size, uint64_t offset, uint32_t size);

}  // namespace vyn

#endif  // P2P_SENDER_FILE_BLOCKS_H_
