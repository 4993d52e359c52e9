#include "p2p_file_storage/storage_limits.h"

#include <optional>

namespace vyn {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The next word of `text` from `at` (advanced past it), or an empty view at the end.
std::string_view NextWord(std::string_view text, size_t& at) {
  while (at < text.size() && IsSpace(text[at])) {
    ++at;
  }
  const size_t begin = at;
  while (at < text.size() && !IsSpace(text[at])) {
    ++at;
  }
  return text.substr(begin, at - begin);
}

// The count that `word` spells in decimal digits, saturated above kMaxLimitMebibytes; nullopt
// when it is not digits alone.
std::optional<uint32_t> Count(std::string_view word) {
  uint32_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > kMaxLimitMebibytes) {
      value = kMaxLimitMebibytes + 1;
    }
  }
  return value;
}

}  // namespace

StorageLimits ApplyStorageParams(std::string_view params, StorageLimits limits, bool* wellFormed) {
  bool clean = true;
  size_t at = 0;
  uint32_t* targets[] = {&limits.maxStorSize, &limits.maxFileSize};
  for (uint32_t* target : targets) {
    const std::string_view word = NextWord(params, at);
    if (word.empty()) {
      break;
    }
    const std::optional<uint32_t> count = Count(word);
    if (!count) {
      clean = false;
      break;
    }
    if (*count > kMaxLimitMebibytes) {
      clean = false;
    } else if (*count != 0) {
      *target = *count << 20;
    }
  }
  if (clean && !NextWord(params, at).empty()) {
    clean = false;
  }
  if (limits.maxFileSize > limits.maxStorSize) {
    limits.maxFileSize = limits.maxStorSize;
  }
  if (wellFormed != nullptr) {
    *wellFormed = clean;
  }
  return limits;
}

}  // namespace vyn
