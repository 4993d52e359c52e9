// Hexadecimal text: bytes and numbers written as lower-case hexadecimal digits, and digits read
// back. Every layer spells hexadecimal with these (settings files, listings, the CLI's output),
// so a value reads the same wherever it is shown.
#ifndef OZO_HEX_TEXT_H_
#define OZO_HEX_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace ozo {

// The lower-case hexadecimal digits, each at the index of its value.
inline constexpr char kHexDigits[] = "0123456789abcdef";

// The `size` bytes at `data` as lower-case hexadecimal digits, two per byte.
inline std::string HexOfBytes(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::string text(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    text[2 * i] = kHexDigits[bytes[i] >> 4];
    text[2 * i + 1] = kHexDigits[bytes[i] & 0x0F];
  }
  return text;
}

// HexOfBytes of a byte sequence.
inline std::string HexOfBytes(std::span<const uint8_t> bytes) {
  return HexOfBytes(bytes.data(), bytes.size());
}

// "0x" and `value` in eight lower-case hexadecimal digits.
inline std::string HexNumber(uint32_t value) {
  std::string text = "0x00000000";
  for (size_t i = text.size() - 1; value != 0; --i, value >>= 4) {
    text[i] = kHexDigits[value & 0x0F];
  }
  return text;
}

// The value of the hexadecimal digit `c` (either case), or -1 when it is not one.
inline int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace ozo

#endif  // OZO_HEX_TEXT_H_
