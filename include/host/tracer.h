// The host's trace sink: one record per line, accepted or refused by level.
#ifndef HOST_TRACER_H_
#define HOST_TRACER_H_

#include <cstdint>

#include "ozo/object.h"

namespace ozo {

// Level of failure lines.
inline constexpr int32_t kTraceError = 300;
// Level of detail lines.
inline constexpr int32_t kTraceDetail = 700;
// Level argument that asks the tracer to enlarge the buffer of a started line.
inline constexpr int32_t kTraceGrowBuffer = 1000;

struct ITracer : IObject {
  static constexpr InterfaceId kId = 0x6EF3329B;

  // Starts a line at `level` (0: recorded, `*buffer` then holds `size` writable bytes; else
  // the level is off), or with level kTraceGrowBuffer enlarges the buffer of a started line.
  virtual ResultCode StartLine(int32_t level, char** buffer, uint32_t size) = 0;
  // Hands over the finished line of `length` bytes and takes the buffer back.
  virtual ResultCode CommitLine(char* buffer, uint32_t length) = 0;
  // Takes back the buffer of a line that is abandoned.
  virtual ResultCode DiscardLine(char* buffer) = 0;

 protected:
  ~ITracer() = default;
};

}  // namespace ozo

#endif  // HOST_TRACER_H_
