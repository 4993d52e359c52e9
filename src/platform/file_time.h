// System time as a Windows file time (100-ns intervals since 1601-01-01 UTC), replaceable.
#ifndef PLATFORM_FILE_TIME_H_
#define PLATFORM_FILE_TIME_H_

#include <cstdint>

namespace platform {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
// 100-ns intervals per second.
inline constexpr uint64_t kFileTimePerSecond = 10000000ull;

// A source of the current file time.
using FileTimeSource = uint64_t (*)();

// The current system time as a file time, from the installed source.
uint64_t GetSystemTimeAsFileTime();

// Installs `source` (null restores the system clock) and returns the previous one.
FileTimeSource SetFileTimeSource(FileTimeSource source);

// The system clock as a file time.
uint64_t SystemClockFileTime();

}  // namespace platform

#endif  // PLATFORM_FILE_TIME_H_
