/*
 * Formats numbers with snprintf and bytes through a digit table, high half first, so 0xA5 becomes
 * "a5"; no bytes give an empty string.
 */
#include "tools/vynhost/hex_text.h"

#include <cstdio>

namespace vynhost {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

std::string HexNumber(uint32_t value) {
  // The text takes 11 of these: "0x", eight digits and the terminating null.
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08x", value);
  return text;
}

std::string HexBytes(const uint8_t* data, size_t size) {
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 0x0F];
  }
  return text;
}

std::string HexBytes(const std::vector<uint8_t>& bytes) {
  return HexBytes(bytes.data(), bytes.size());
}

}  // namespace vynhost
