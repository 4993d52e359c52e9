#include "ozo/text.h"

#include <climits>
#include <cuchar>
#include <cwchar>
#include <typeinfo>

namespace ozo {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kInvalid = 0xFFFFFFFF;

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Reads the code point at `text[i]`, advancing `i`; kInvalid for an unpaired surrogate.
char32_t NextCodePoint(std::u16string_view text, size_t& i) {
  char16_t unit = text[i++];
  if (IsHighSurrogate(unit)) {
    if (i < text.size() && IsLowSurrogate(text[i])) {
      char16_t low = text[i++];
      return 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
    }
    return kInvalid;
  }
  if (IsLowSurrogate(unit)) {
    return kInvalid;
  }
  return unit;
}

// Converts one code point with the current conversion; false when it has no narrow form.
bool AppendCurrent(char32_t code_point, std::mbstate_t& state, std::string& out) {
  if (code_point == kInvalid) {
    return false;
  }
  if (code_point < 0x80 && std::mbsinit(&state)) {
    // Every multibyte encoding of a supported locale keeps ASCII as single bytes.
    out.push_back(static_cast<char>(code_point));
    return true;
  }
  char bytes[MB_LEN_MAX > 8 ? MB_LEN_MAX : 8];
  size_t written = std::c32rtomb(bytes, code_point, &state);
  if (written == static_cast<size_t>(-1)) {
    state = std::mbstate_t{};
    return false;
  }
  out.append(bytes, written);
  return true;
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

}  // namespace

std::u16string NarrowToWide(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::mbstate_t state{};
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    char32_t code_point = 0;
    size_t used = std::mbrtoc32(&code_point, p, static_cast<size_t>(end - p), &state);
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) ||
        used == static_cast<size_t>(-3)) {
      throw std::bad_cast();
    }
    if (used == 0) {
      used = 1;  // an embedded NUL character
    }
    AppendUtf16(code_point, out);
    p += used;
  }
  return out;
}

ResultCode WideToNarrow(std::u16string_view text, std::string& out) {
  out.clear();
  std::mbstate_t state{};
  for (size_t i = 0; i < text.size();) {
    if (!AppendCurrent(NextCodePoint(text, i), state, out)) {
      return rcInvalidArgument;
    }
  }
  return rcOk;
}

void AppendWideLossy(std::u16string_view text, std::string& out) {
  std::mbstate_t state{};
  for (size_t i = 0; i < text.size();) {
    if (!AppendCurrent(NextCodePoint(text, i), state, out)) {
      out.push_back('?');
    }
  }
}

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = NextCodePoint(text, i);
    if (cp == kInvalid) {
      cp = kReplacement;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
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

std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2
                                   : (lead >> 3) == 0x1E ? 3 : 4;
    if (extra == 4 || i + extra >= text.size()) {
      AppendUtf16(kReplacement, out);
      ++i;
      continue;
    }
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
    if (!valid || cp < kMinimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      AppendUtf16(kReplacement, out);
      ++i;
      continue;
    }
    AppendUtf16(cp, out);
    i += extra + 1;
  }
  return out;
}

std::u16string WidenAscii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

}  // namespace ozo
