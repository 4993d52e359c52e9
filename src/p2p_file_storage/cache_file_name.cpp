/*
 * Spells a digest as its cache file name and reads such a name back, refusing every other name.
 */
#include "p2p_file_storage/cache_file_name.h"

#include "ozo/hex_text.h"

namespace vyn {

std::u16string CacheFileName(const Md5& md5) {
  const std::string hex = ozo::HexOfBytes(md5);
  return std::u16string(hex.begin(), hex.end());
}

std::optional<Md5> ParseFileName(std::u16string_view name) {
  Md5 md5{};
  // This check also bounds the loop: its last pass reads characters 30 and 31.
  if (name.size() != 2 * md5.size()) {
    return std::nullopt;
  }
  for (size_t i = 0; i < md5.size(); ++i) {
    const char16_t high = name[2 * i];
    const char16_t low = name[2 * i + 1];
    // Wide characters beyond ASCII are no digits, whatever their low byte says.
    const int h = high < 0x80 ? ozo::HexDigitValue(static_cast<char>(high)) : -1;
    const int l = low < 0x80 ? ozo::HexDigitValue(static_cast<char>(low)) : -1;
    if (h < 0 || l < 0) {
      return std::nullopt;
    }
    // The first digit is the high half: "a5" gives 10 << 4 | 5 = 0xA5.
    md5[i] = static_cast<uint8_t>(h << 4 | l);
  }
  return md5;
}

}  // namespace vyn
