/*
 * Supplies the key bytes that scramble the cache files. ReadCacheKeyOrRaise expands the host
 * setting, takes the built-in key when there is no value, and otherwise hands the text to
 * ParseCacheKey, which turns digits into bytes and builds the key through CacheKey::FromBytes. A
 * malformed setting raises instead of falling back, so a mistyped key does not quietly write files
 * under the built-in one.
 */
#include "p2p_file_storage/cache_key.h"

#include <array>
#include <utility>

#include "ozo/exception.h"
#include "ozo/trace.h"

namespace vyn {
namespace {

constexpr std::array<uint8_t, 32> kBuiltInKey = {
    0xDA, 0x75, 0xB8, 0xD8, 0x9D, 0x9A, 0xE4, 0xAE, 0xD1, 0xA7, 0x3F, 0x19, 0x4F, 0xF1, 0x44, 0x5B,
    0x5E, 0x77, 0x38, 0xFC, 0xB5, 0xFC, 0x7F, 0x50, 0xF3, 0xA8, 0x7C, 0xD0, 0x08, 0x1F, 0xD2, 0x21};

// The value of one hexadecimal digit, or nullopt.
std::optional<uint8_t> HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') {
    return static_cast<uint8_t>(c - u'0');
  }
  if (c >= u'a' && c <= u'f') {
    return static_cast<uint8_t>(c - u'a' + 10);
  }
  if (c >= u'A' && c <= u'F') {
    return static_cast<uint8_t>(c - u'A' + 10);
  }
  return std::nullopt;
}

}  // namespace

CacheKey CacheKey::BuiltIn() {
  return CacheKey(std::vector<uint8_t>(kBuiltInKey.begin(), kBuiltInKey.end()));
}

// Refusing an empty span keeps size() above zero, which CryptedIO::Seek needs for its remainder.
// The length limits for settings are checked in ParseCacheKey, not here.
std::optional<CacheKey> CacheKey::FromBytes(std::span<const uint8_t> bytes) {
  if (bytes.empty()) {
    return std::nullopt;
  }
  return CacheKey(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::optional<CacheKey> ParseCacheKey(std::u16string_view text) {
  // An even length guarantees that text[i + 1] exists in the loop below.
  if (text.size() % 2 != 0 || text.size() < 2 * kMinCacheKeyBytes ||
      text.size() > 2 * kMaxCacheKeyBytes) {
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    std::optional<uint8_t> high = HexDigit(text[i]);
    std::optional<uint8_t> low = HexDigit(text[i + 1]);
    if (!high || !low) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<uint8_t>(*high << 4 | *low));
  }
  return CacheKey::FromBytes(bytes);
}

CacheKey ReadCacheKeyOrRaise(ozo::IEnvironment& environment,
                             const ozo::ref_ptr<ozo::ITracer>& tracer) {
  ozo::types::wstring_t value;
  ozo::CheckResult(environment.ExpandEnvironmentString(kCacheKeyVariable, value),
                   u"Can not expand VynCacheKey");
  std::u16string_view text(value);
  // An expansion that hands the text back unchanged counts as an undefined variable.
  if (text.empty() || text == kCacheKeyVariable) {
    VYN_TRACE(tracer, ozo::kTraceDetail)
        << "VynCacheKey is not set; the built-in cache key is used";
    return CacheKey::BuiltIn();
  }
  std::optional<CacheKey> key = ParseCacheKey(text);
  if (!key) {
    // CheckResult throws on this failure code, so the dereference below has a key.
    ozo::CheckResult(ozo::rcInvalidArgument,
                     u"VynCacheKey is not a cache key: it must be an even count of 32 to 512 "
                     u"hexadecimal digits");
  }
  return std::move(*key);
}

}  // namespace vyn
