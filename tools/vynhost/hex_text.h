// Numbers and bytes as hexadecimal text, for the CLI's output.
#ifndef TOOLS_VYNHOST_HEX_TEXT_H_
#define TOOLS_VYNHOST_HEX_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vynhost {

// "0x" and `value` in eight lower-case hexadecimal digits.
std::string HexNumber(uint32_t value);
// The `size` bytes at `data` as lower-case hexadecimal digits, two per byte.
std::string HexBytes(const uint8_t* data, size_t size);
// HexBytes of a whole byte sequence.
std::string HexBytes(const std::vector<uint8_t>& bytes);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_HEX_TEXT_H_
