/*
 * Masks a payload with bytes made from its length, the byte's position and the key, and turns the
 * text of a setting into such a key; the two functions share no state.
 */
#include "StatSender/stat_scrambler.h"

namespace vyn {

void ScrambleStatistic(std::span<uint8_t> bytes, uint8_t key) {
  const auto n = static_cast<uint8_t>(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto position = static_cast<uint8_t>(i);
    bytes[i] ^= static_cast<uint8_t>((n - position) ^ (position + 1) ^ key);
  }
}

std::optional<uint8_t> ParseStatScrambleKey(std::u16string_view text) {
  unsigned base = 10;
  // A bare "0x" is too short to count as a prefix, so it is read as decimal and refused at the x.
  if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  unsigned value = 0;
  for (char16_t c : text) {
    unsigned digit = 0;
    if (c >= u'0' && c <= u'9') {
      digit = static_cast<unsigned>(c - u'0');
    } else if (base == 16 && c >= u'a' && c <= u'f') {
      digit = static_cast<unsigned>(c - u'a') + 10;
    } else if (base == 16 && c >= u'A' && c <= u'F') {
      digit = static_cast<unsigned>(c - u'A') + 10;
    } else {
      return std::nullopt;
    }
    value = value * base + digit;
    // Checked after each digit, so value is at most 255 * 16 + 15 = 4095 here and a long number
    // cannot wrap around into the range.
    if (value > 0xFF) {
      return std::nullopt;
    }
  }
  return static_cast<uint8_t>(value);
}

}  // namespace vyn
