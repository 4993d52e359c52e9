// UTF-16 code points and UTF-8, independent of the locale: paths cross into the operating system
// as UTF-8, and the framework's text conversions read UTF-16 with the same helpers.
#ifndef PLATFORM_UTF8_H_
#define PLATFORM_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// What NextCodePoint returns for an unpaired surrogate.
inline constexpr char32_t kNoCodePoint = 0xFFFFFFFF;
// What the UTF-8 conversions put in place of input they cannot read.
inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// True for the first unit of a surrogate pair.
constexpr bool IsHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

// True for the second unit of a surrogate pair.
constexpr bool IsLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Reads the code point at `text[i]` (a surrogate pair forms one) and advances `i` past it;
// kNoCodePoint for an unpaired surrogate. `i` must be below text.size().
char32_t NextCodePoint(std::u16string_view text, size_t& i);

// Appends `code_point` as one unit or a surrogate pair.
void AppendUtf16(char32_t code_point, std::u16string& out);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 to UTF-16; invalid, overlong and truncated sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace platform

#endif  // PLATFORM_UTF8_H_
