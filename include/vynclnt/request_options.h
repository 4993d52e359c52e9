// The options record that goes with every request to the cloud client's senders.
#ifndef VYNCLNT_REQUEST_OPTIONS_H_
#define VYNCLNT_REQUEST_OPTIONS_H_

#include <cstdint>

#include "ozo/types/containers.h"

namespace ozo {

// Request kinds the module sets in RequestOptions::kind.
inline constexpr uint32_t kRequestKindStatistics = 0;
inline constexpr uint32_t kRequestKindP2PExchange = 20;
inline constexpr uint32_t kRequestKindP2PUpload = 22;
inline constexpr uint32_t kRequestKindQueuedRecord = 0x42;

// Four words in this order. The cloud client passes `kind` on to the service; the other
// members are reserved: callers leave them zero or empty and the client does not read them.
struct RequestOptions {
  uint32_t kind = 0;
  uint32_t flags = 0;
  types::bytes_t extra;
  uint32_t reserved = 0;
};

}  // namespace ozo

#endif  // VYNCLNT_REQUEST_OPTIONS_H_
