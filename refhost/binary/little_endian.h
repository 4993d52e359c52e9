// Copies between in-memory numbers and their little-endian byte form.
#ifndef REFHOST_BINARY_LITTLE_ENDIAN_H_
#define REFHOST_BINARY_LITTLE_ENDIAN_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace refhost {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "mixed-endian machines are not supported");

// Copies `size` bytes; the sizes of single numbers are copied inline, without a library call.
inline void CopyBytes(void* to, const void* from, size_t size) {
  switch (size) {
    case 0:
      return;
    case 1:
      std::memcpy(to, from, 1);
      return;
    case 2:
      std::memcpy(to, from, 2);
      return;
    case 4:
      std::memcpy(to, from, 4);
      return;
    case 8:
      std::memcpy(to, from, 8);
      return;
    default:
      std::memcpy(to, from, size);
  }
}

// Copies `count` numbers of `width` bytes each from memory at `from` to little-endian bytes at
// `to` (or back: the conversion is its own inverse).
inline void CopyLittleEndian(void* to, const void* from, size_t width, size_t count) {
  if constexpr (std::endian::native == std::endian::little) {
    CopyBytes(to, from, width * count);
  } else {
    auto* out = static_cast<uint8_t*>(to);
    const auto* in = static_cast<const uint8_t*>(from);
    for (size_t i = 0; i < count; ++i, out += width, in += width) {
      for (size_t b = 0; b < width; ++b) {
        out[b] = in[width - 1 - b];
      }
    }
  }
}

}  // namespace refhost

#endif  // REFHOST_BINARY_LITTLE_ENDIAN_H_
