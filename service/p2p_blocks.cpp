#include "service/p2p_blocks.h"

namespace vynd {
namespace {

// The block size that block `number` of `length` bytes implies for an object of `size` bytes,
// or 0 when it could be a full block and the last block alike. The caller has checked that
// (number + 1) × length ≤ size and length ≥ 1.
uint64_t ImpliedBlockSize(uint64_t size, uint32_t number, uint64_t length) {
  if (number == 0) {
    // A block 0 as long as the object is its only block.
    return length;
  }
  // As the last block it would start at size − length = number × block size, with a block size
  // of at least `length`; as a full block its length is the block size. Both readings agree when
  // it ends exactly at the end of the object.
  uint64_t before = size - length;
  if (before == uint64_t{number} * length || before % number != 0) {
    return length;
  }
  return 0;
}

// The held blocks that blocks of `block_size` bytes do not fit.
std::vector<uint32_t> Misfits(uint64_t size, uint64_t block_size, const HeldBlocks& held) {
  const uint64_t count = BlockCount(size, block_size);
  std::vector<uint32_t> misfits;
  for (const auto& [number, length] : held) {
    if (number >= count || length != BlockLength(size, block_size, number)) {
      misfits.push_back(number);
    }
  }
  return misfits;
}

}  // namespace

uint64_t BlockCount(uint64_t size, uint64_t block_size) {
  if (size == 0) {
    return 1;
  }
  if (block_size == 0) {
    return 0;
  }
  return size / block_size + (size % block_size != 0 ? 1 : 0);
}

uint64_t BlockLength(uint64_t size, uint64_t block_size, uint64_t number) {
  if (size == 0) {
    return 0;
  }
  uint64_t start = number * block_size;
  return size - start < block_size ? size - start : block_size;
}

BlockPlacement PlaceBlock(uint64_t size, uint64_t block_size, const HeldBlocks& held,
                          uint32_t number, uint64_t length) {
  const std::string block = "block " + std::to_string(number);
  const std::string of_object = " of an object of " + std::to_string(size) + " bytes";
  BlockPlacement placement;
  if (size == 0) {
    if (number != 0 || length != 0) {
      placement.refusal = "an empty object has one empty block 0, not " + block + " of " +
                          std::to_string(length) + " bytes";
      return placement;
    }
    placement.held_already = held.contains(0);
    placement.completes = true;
    return placement;
  }
  if (length == 0) {
    placement.refusal = block + of_object + " is empty";
    return placement;
  }
  // (number + 1) × length ≤ size, without overflow: no block size lets a longer block fit.
  if (length > size / (uint64_t{number} + 1)) {
    placement.refusal =
        block + " of " + std::to_string(length) + " bytes ends past the end" + of_object;
    return placement;
  }

  const uint64_t known = block_size != 0 ? block_size : ImpliedBlockSize(size, number, length);
  placement.block_size = known;
  auto same = held.find(number);
  if (known == 0) {
    // Unplaced until the block size is known; a block held before under this number is replaced.
    placement.held_already = same != held.end() && same->second == length;
    return placement;
  }
  const uint64_t count = BlockCount(size, known);
  if (count > kMaxP2PBlocks) {
    placement.refusal = "blocks of " + std::to_string(known) + " bytes would cut an object of " +
                        std::to_string(size) + " bytes into " + std::to_string(count) +
                        " blocks, more than " + std::to_string(kMaxP2PBlocks);
    return placement;
  }
  if (number >= count) {
    placement.refusal = block + " is past the end: the object has " + std::to_string(count) +
                        " blocks of " + std::to_string(known) + " bytes";
    return placement;
  }
  const uint64_t expected = BlockLength(size, known, number);
  if (length != expected) {
    placement.refusal = block + " has " + std::to_string(length) + " bytes, not the " +
                        std::to_string(expected) + " of this object's blocks of " +
                        std::to_string(known) + " bytes";
    return placement;
  }
  if (block_size == 0) {
    placement.misfits = Misfits(size, known, held);
  }
  // Held blocks that fit, and this one.
  uint64_t holding = held.size() - placement.misfits.size();
  placement.held_already = same != held.end() && same->second == length;
  if (!placement.held_already) {
    // A held block of another length under this number is a misfit, counted out above.
    ++holding;
  }
  placement.completes = holding == count;
  return placement;
}

std::optional<uint32_t> FirstMissingBlock(uint64_t size, uint64_t block_size,
                                          const HeldBlocks& held) {
  const uint64_t count = BlockCount(size, block_size);
  uint64_t next = 0;
  for (const auto& [number, length] : held) {
    if (number != next) {
      break;
    }
    ++next;
  }
  if (next >= count) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(next);
}

}  // namespace vynd
