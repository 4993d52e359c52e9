/*
 * Converts between UTF-16 and UTF-8 by way of single code points. NextCodePoint and AppendUtf16
 * handle surrogate pairs, and the two string conversions add the UTF-8 bit packing. Unreadable
 * input does not stop a conversion: it yields U+FFFD and reading goes on just behind the unit or
 * byte at fault.
 */
#include "platform/utf8.h"

namespace platform {

char32_t NextCodePoint(std::u16string_view text, size_t& i) {
  char16_t unit = text[i++];
  if (IsHighSurrogate(unit)) {
    if (i < text.size() && IsLowSurrogate(text[i])) {
      char16_t low = text[i++];
      // Each surrogate carries ten bits of the value above 0x10000: 0xD83D 0xDE00 gives 0x10000 +
      // 0xF400 + 0x200 = 0x1F600.
      return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
    }
    // Only the high surrogate has been passed, so the unit after it is read in its own right by
    // the next call.
    return kNoCodePoint;
  }
  if (IsLowSurrogate(unit)) {
    return kNoCodePoint;
  }
  return unit;
}

void AppendUtf16(char32_t code_point, std::u16string& out) {
  if (code_point >= 0x10000) {
    code_point -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(code_point));
  }
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = NextCodePoint(text, i);
    if (cp == kNoCodePoint) {
      cp = kReplacementCharacter;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      // The lead byte takes the bits above the low six: U+00FC becomes 0xC3 0xBC.
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    // The number of continuation bytes follows from the lead byte's high bits; 4 marks a byte that
    // cannot start a sequence.
    size_t extra = lead < 0x80           ? 0
                   : (lead >> 5) == 0x6  ? 1
                   : (lead >> 4) == 0xE  ? 2
                   : (lead >> 3) == 0x1E ? 3
                                         : 4;
    // The last byte of the sequence would be at i + extra, so this also keeps the loop below
    // within the text.
    if (extra == 4 || i + extra >= text.size()) {
      AppendUtf16(kReplacementCharacter, out);
      ++i;
      continue;
    }
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three
    // continuation bytes.
    char32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
    bool valid = true;
    for (size_t k = 1; k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (next & 0x3F);
    }
    constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    // The minimum rejects overlong forms: 0xC0 0x80 decodes to 0, below the 0x80 that two bytes
    // must reach.
    if (!valid || cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      AppendUtf16(kReplacementCharacter, out);
      // Skips only the lead byte, so 0xC3 followed by "a" gives U+FFFD and still keeps the "a".
      ++i;
      continue;
    }
    AppendUtf16(cp, out);
    i += extra + 1;
  }
  return out;
}

}  // namespace platform
