#include "ozo/text.h"

#include <climits>
#include <cuchar>
#include <cwchar>
#include <typeinfo>

#include "platform/utf8.h"

namespace ozo {
namespace {

using platform::AppendUtf16;
using platform::NextCodePoint;

// The failed-conversion exception: a std::bad_cast whose text is "bad cast" on every standard
// library (libstdc++'s own reads "std::bad_cast").
class BadCast final : public std::bad_cast {
 public:
  const char* what() const noexcept override { return "bad cast"; }
};

// Converts one code point with the current conversion; false when it has no narrow form.
bool AppendCurrent(char32_t code_point, std::mbstate_t& state, std::string& out) {
  if (code_point == platform::kNoCodePoint) {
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
      throw BadCast();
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
  return platform::Utf16ToUtf8(text);
}

std::u16string FromUtf8(std::string_view text) {
  return platform::Utf8ToUtf16(text);
}

std::u16string WidenAscii(std::string_view text) {
  return std::u16string(text.begin(), text.end());
}

}  // namespace ozo
