// StreamInfo: the description of one persistent stream, as the send policy hands it out.
#ifndef VYN_STREAM_INFO_H_
#define VYN_STREAM_INFO_H_

#include <cstdint>

#include "ozo/types/containers.h"

namespace vyn {

struct StreamInfo {
  // The stream id.
  ozo::types::wstring_t id;
  // Size limit of the stream's persistent queue, in units of 1024 bytes (0: no limit).
  uint32_t sizeLimit = 0;
  // 1: a failure of the stream's persistent queue disables the stream; 0: it does not.
  uint8_t overflowPolicy = 0;
  // Name of the service that receives the stream's queued records.
  ozo::types::string_t service;
  // Whether VYN membership is required before the stream's records are sent.
  bool checkVyn = false;
  // Whether the stream was disabled (for good).
  bool disabled = false;
};

}  // namespace vyn

#endif  // VYN_STREAM_INFO_H_
