// The wall clock as the service records it: milliseconds since 1970-01-01 UTC.
#ifndef SERVICE_WALL_CLOCK_H_
#define SERVICE_WALL_CLOCK_H_

#include <chrono>
#include <cstdint>

namespace vynd {

// Milliseconds since 1970-01-01 UTC, now.
inline int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace vynd

#endif  // SERVICE_WALL_CLOCK_H_
