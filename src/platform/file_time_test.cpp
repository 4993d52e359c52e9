/*
 * Checks the system clock against std::time and the swapping of the source, which is process-wide
 * and so must be restored.
 */
#include "platform/file_time.h"

#include <gtest/gtest.h>

#include <ctime>

namespace platform {
namespace {

uint64_t FixedTime() {
  return 42;
}

TEST(FileTimeTest, SystemClockCountsFromSixteenHundredOne) {
  uint64_t now = GetSystemTimeAsFileTime();
  uint64_t unix_seconds = static_cast<uint64_t>(std::time(nullptr));
  uint64_t expected = kUnixEpochAsFileTime + unix_seconds * kFileTimePerSecond;
  // std::time drops the fraction of a second and is read after the clock; the five-second
  // tolerance covers both.
  EXPECT_NEAR(static_cast<double>(now), static_cast<double>(expected), 5.0 * kFileTimePerSecond);
}

TEST(FileTimeTest, ReplacedSourceIsUsedUntilRestored) {
  FileTimeSource previous = SetFileTimeSource(&FixedTime);
  EXPECT_EQ(previous, nullptr);
  EXPECT_EQ(GetSystemTimeAsFileTime(), 42u);
  EXPECT_EQ(SetFileTimeSource(nullptr), &FixedTime);
  EXPECT_GT(GetSystemTimeAsFileTime(), kUnixEpochAsFileTime);
}

}  // namespace
}  // namespace platform
