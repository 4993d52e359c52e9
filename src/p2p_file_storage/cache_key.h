// The key that scrambles the P2P cache files (p2p_file_storage/crypted_io.h).
//
// The key is a setting of the host environment, "%VynCacheKey%": 32 to 512 hexadecimal digits
// (16 to 256 bytes, two digits per byte, either case, nothing else around them). When the host
// does not define the variable, or defines it empty, the built-in key is used.
//
// The key is not stored with the files: a cache file reads back as its original bytes only
// through the key it was written with. The storage reads the key once, when it is constructed,
// and uses it for every file it writes and reads while it lives; when the setting changes
// between two runs, the files written before read back as other bytes, whose MD5 no longer
// matches the digest that names them.
#ifndef P2P_FILE_STORAGE_CACHE_KEY_H_
#define P2P_FILE_STORAGE_CACHE_KEY_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "host/environment.h"
#include "host/tracer.h"
#include "ozo/ref_ptr.h"

namespace vyn {

// The environment variable of the cache key, as the host expands it.
inline constexpr char16_t kCacheKeyVariable[] = u"%VynCacheKey%";
// Fewest and most bytes of a key read from the environment.
inline constexpr size_t kMinCacheKeyBytes = 16;
inline constexpr size_t kMaxCacheKeyBytes = 256;

// A non-empty sequence of key bytes; the byte for stream position p is bytes()[p % size()].
class CacheKey {
 public:
  // The key built into the module, used when the environment gives none.
  static CacheKey BuiltIn();
  // A key of the given bytes; nullopt when there are none.
  static std::optional<CacheKey> FromBytes(std::span<const uint8_t> bytes);

  // The key bytes, never empty.
  std::span<const uint8_t> bytes() const { return bytes_; }
  // The key length L.
  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }

  friend bool operator==(const CacheKey&, const CacheKey&) = default;

 private:
  explicit CacheKey(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  std::vector<uint8_t> bytes_;
};

// Reads a key setting: an even count of 32 to 512 hexadecimal digits; nullopt for any other text.
std::optional<CacheKey> ParseCacheKey(std::u16string_view text);

// The key of "%VynCacheKey%" through `environment`. An undefined or empty variable gives the
// built-in key and a level-700 line to `tracer` (when there is one). A value that is not a key
// raises SystemException with rcInvalidArgument and a message that names the variable and the
// expected form but not the value; a failed expansion raises with its code.
CacheKey ReadCacheKeyOrRaise(ozo::IEnvironment& environment,
                             const ozo::ref_ptr<ozo::ITracer>& tracer);

}  // namespace vyn

#endif  // P2P_FILE_STORAGE_CACHE_KEY_H_
