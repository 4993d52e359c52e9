/*
 * Stateless integer arithmetic that turns a file size and a requested block size into a count,
 * then an offset and a length per block.
 */
#include "p2p_sender/file_blocks.h"

#include <algorithm>

#include "ozo/exception.h"

namespace vyn {

uint32_t ChunkSize(uint32_t requested) {
  return requested != 0 ? requested : kDefaultBlockSize;
}

uint64_t BlockCount(uint64_t file_size, uint32_t size) {
  // Adding size - 1 before dividing could wrap near 2^64; the remainder cannot. 1048577 / 300000
  // gives 3, plus 1 for the rest.
  const uint64_t count = file_size / size + (file_size % size != 0 ? 1 : 0);
  if (count > kMaxBlockCount) {
    ozo::CheckResult(ozo::rcInvalidSize, u"File has more blocks than a block number can count");
  }
  return count;
}

uint64_t BlockOffset(uint32_t number, uint32_t size) {
  // Widened before multiplying, or the product would wrap at 32 bits.
  return uint64_t{number} * size;
}

uint32_t BlockLength(uint64_t file_size, uint64_t offset, uint32_t size) {
  if (offset >= file_size) {
    return 0;
  }
  // The minimum is at most `size`, so the cast loses nothing.
  return static_cast<uint32_t>(std::min<uint64_t>(size, file_size - offset));
}

}  // namespace vyn
