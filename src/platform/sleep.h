// Sleeping the calling thread.
#ifndef PLATFORM_SLEEP_H_
#define PLATFORM_SLEEP_H_

#include <cstdint>

namespace platform {

// Suspends the calling thread for at least `milliseconds`.
void SleepMilliseconds(uint32_t milliseconds);

}  // namespace platform

#endif  // PLATFORM_SLEEP_H_
