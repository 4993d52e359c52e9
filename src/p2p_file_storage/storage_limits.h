// The P2P cache's size limits and how the send policy's parameters text of the statistic
// "P2PStorSend" sets them: up to two decimal counts of mebibytes separated by white space, the
// total limit first and the file limit second ("40 8"). A count of 0, or one that is missing,
// keeps its limit; reading stops at the first word that is not a count. A count above 4095
// (which would not fit 32 bits of bytes) keeps its limit too, instead of wrapping around. The
// file limit never exceeds the total limit.
#ifndef P2P_FILE_STORAGE_STORAGE_LIMITS_H_
#define P2P_FILE_STORAGE_STORAGE_LIMITS_H_

#include <cstdint>
#include <string_view>

#include "p2p_file_storage/storage_catalog.h"

namespace vyn {

// The default largest accepted object, in bytes (5 MiB).
inline constexpr uint32_t kDefaultMaxFileSize = 0x00500000;
// The largest count of mebibytes that a limit can take.
inline constexpr uint32_t kMaxLimitMebibytes = 4095;

struct StorageLimits {
  // Largest total of the cached objects, in bytes.
  uint32_t maxStorSize = kDefaultMaxStorSize;
  // Largest accepted object, in bytes.
  uint32_t maxFileSize = kDefaultMaxFileSize;
};

// `limits` as the parameters text `params` sets them. `wellFormed` (may be null) is set to false
// when the text held anything besides up to two counts of 0 to 4095, which was then ignored.
StorageLimits ApplyStorageParams(std::string_view params, StorageLimits limits, bool* wellFormed);

}  // namespace vyn

#endif  // P2P_FILE_STORAGE_STORAGE_LIMITS_H_
