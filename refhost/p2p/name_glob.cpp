#include "refhost/p2p/name_glob.h"

#include <string>

namespace refhost {
namespace {

// `text` as code points; an unpaired surrogate stays one character of its own.
std::u32string CodePoints(std::u16string_view text) {
  std::u32string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    result.push_back(unit);
  }
  return result;
}

}  // namespace

bool MatchesGlob(std::u16string_view pattern_text, std::u16string_view name_text) {
  const std::u32string pattern = CodePoints(pattern_text);
  const std::u32string name = CodePoints(name_text);
  // The classic single-backtrack walk: on a mismatch, the latest `*` takes one more character.
  size_t p = 0;
  size_t n = 0;
  size_t star = std::u32string::npos;
  size_t star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == U'*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() && (pattern[p] == U'?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (star != std::u32string::npos) {
      p = star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == U'*') {
    ++p;
  }
  return p == pattern.size();
}

}  // namespace refhost
