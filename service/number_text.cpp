/*
 * Picks the base from an optional prefix, then requires the digits to fill the rest of the text.
 */
#include "service/number_text.h"

#include <charconv>

namespace vynd {

std::optional<uint64_t> ParseUnsigned(std::string_view text, uint64_t max, bool allow_hex) {
  int base = 10;
  // A bare "0x" is too short for the prefix, stays decimal and fails at the 'x'.
  if (allow_hex && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  // from_chars would take a leading '-' for an unsigned type's wrap-around.
  if (text.empty() || text.front() == '-' || text.front() == '+') {
    return std::nullopt;
  }
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // Refuses overflow, trailing characters as in "12a", and values above `max`.
  if (error != std::errc() || end != text.data() + text.size() || value > max) {
    return std::nullopt;
  }
  return value;
}

}  // namespace vynd
