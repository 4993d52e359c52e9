/*
 * Supplies file times from a process-wide replaceable source, held in one atomic pointer where
 * null means the system clock.
 */
#include "platform/file_time.h"

#include <atomic>
#include <chrono>

namespace platform {
namespace {

constinit std::atomic<FileTimeSource> g_source{nullptr};

}  // namespace

uint64_t SystemClockFileTime() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ticks = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
      since_epoch);
  return kUnixEpochAsFileTime + static_cast<uint64_t>(ticks.count());
}

uint64_t GetSystemTimeAsFileTime() {
  // Loaded once, so a concurrent swap cannot turn the pointer null between the test and the call.
  FileTimeSource source = g_source.load(std::memory_order_acquire);
  return source != nullptr ? source() : SystemClockFileTime();
}

FileTimeSource SetFileTimeSource(FileTimeSource source) {
  return g_source.exchange(source, std::memory_order_acq_rel);
}

}  // namespace platform
