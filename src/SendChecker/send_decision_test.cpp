// The arithmetic of the send decision.
#include "SendChecker/send_decision.h"

#include <gtest/gtest.h>

#include <vector>

namespace vyn {
namespace {

TEST(SendDecisionTest, UserPositionFoldsTheCodeUnits) {
  EXPECT_DOUBLE_EQ(UserPosition(u"AB"), 0.0192);
  EXPECT_DOUBLE_EQ(UserPosition(u""), 0.0);
  // h = 0x41 after one unit: 65 % 10000.
  EXPECT_DOUBLE_EQ(UserPosition(u"A"), 0.0065);
  // 40 units: the early units are shifted out of the 32-bit word; only the last 32 count.
  std::u16string long_id(40, u'\x01');
  EXPECT_DOUBLE_EQ(UserPosition(long_id), static_cast<double>(0xFFFFFFFFu % 10000) / 10000.0);
  // A unit above 0x7FFF and a surrogate are folded as they are.
  uint32_t h = (0xD83Du << 1) ^ 0xDE00u;
  EXPECT_DOUBLE_EQ(UserPosition(u"\U0001F600"), static_cast<double>(h % 10000) / 10000.0);
}

TEST(SendDecisionTest, UsersPercentComparesTheShareStrictly) {
  struct Case {
    uint32_t users_percent;
    double position;
    bool passes;
  };
  const Case cases[] = {
      {50000, 0.5, false},  {50000, 0.4999, true},  {100000, 0.9999, true},
      {0, 0.9999, true},    {100001, 0.9999, true}, {UINT32_MAX, 0.9999, true},
      {1, 0.0, true},       {1, 0.0001, false},     {1900, 0.0192, false},
      {2000, 0.0192, true}, {10, 0.0001, false},    {11, 0.0001, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PassesUsersPercent(c.users_percent, c.position), c.passes)
        << c.users_percent << " at " << c.position;
  }
}

TEST(SendDecisionTest, GeneratorFromSeedOneDrawsFortyOneFirst) {
  uint32_t seed = 1;
  EXPECT_EQ(NextDraw(seed), 41u);
  EXPECT_EQ(seed, 2745024u);
  // The sequence goes on from the stored state; it wraps at 32 bits.
  std::vector<uint32_t> draws;
  for (int i = 0; i < 4; ++i) {
    draws.push_back(NextDraw(seed));
  }
  EXPECT_EQ(draws, (std::vector<uint32_t>{18467, 6334, 26500, 19169}));
  uint32_t wrapped = UINT32_MAX;
  NextDraw(wrapped);
  EXPECT_EQ(wrapped, static_cast<uint32_t>(0xFFFFFFFFull * 214013ull + 2531011ull));
}

TEST(SendDecisionTest, ProbabilityComparesTheDrawModuloHundred) {
  EXPECT_FALSE(PassesProbability(41, 41));
  EXPECT_TRUE(PassesProbability(41, 42));
  EXPECT_FALSE(PassesProbability(0, 0));
  EXPECT_TRUE(PassesProbability(32767, 100));
  EXPECT_TRUE(PassesProbability(99, 65535));
  EXPECT_FALSE(PassesProbability(18467, 67));
  EXPECT_TRUE(PassesProbability(18467, 68));
}

constexpr uint64_t kNow = 133'000'000'000'000'000ull;

StatisticItem Limited(uint32_t amount, uint32_t hours) {
  StatisticItem item;
  item.amount = amount;
  item.time = hours;
  return item;
}

TEST(SendDecisionTest, WindowIsFullOnlyWithinItsHoursAndAtItsAmount) {
  StatisticItemStorage counters;
  counters.time = kNow;
  counters.amount = 3;
  const uint64_t day = 24 * kFileTimePerHour;
  EXPECT_TRUE(WindowIsFull(Limited(3, 24), counters, kNow));
  EXPECT_TRUE(WindowIsFull(Limited(3, 24), counters, kNow + day));
  EXPECT_FALSE(WindowIsFull(Limited(3, 24), counters, kNow + day + 1));
  EXPECT_FALSE(WindowIsFull(Limited(4, 24), counters, kNow));
  EXPECT_FALSE(WindowIsFull(Limited(3, 0), counters, kNow));
  EXPECT_FALSE(WindowIsFull(Limited(0, 24), counters, kNow));
  // The clock set back before the window start: elapsed wraps to a huge value.
  EXPECT_FALSE(WindowIsFull(Limited(3, 24), counters, kNow - 1));
  // No window has started.
  counters.time = 0;
  EXPECT_FALSE(WindowIsFull(Limited(3, 24), counters, kNow));
  // A window of the largest hours value that started at file time 1 is still open.
  counters.time = 1;
  EXPECT_TRUE(WindowIsFull(Limited(3, UINT32_MAX), counters, kNow));
}

// The longest window that 64-bit file times hold; one hour more does not fit.
constexpr uint32_t kLongestWindowHours = 512'409'557;

TEST(SendDecisionTest, WindowTooLongForFileTimesNeverEnds) {
  struct Case {
    const char* name;
    uint32_t hours;
    uint64_t start;
    uint64_t now;
    bool full;
  };
  const uint64_t longest = kLongestWindowHours * kFileTimePerHour;
  // Wrapped at 64 bits, the windows of the cases marked so would last 24 minutes, 10.5 minutes
  // and 22340 years.
  const Case cases[] = {
      {"longest window, its last moment", kLongestWindowHours, 1, longest, true},
      {"longest window, past its end", kLongestWindowHours, 1, 2 + longest, false},
      {"one hour longer (wraps), an hour in", kLongestWindowHours + 1, kNow,
       kNow + kFileTimePerHour, true},
      {"4099276461 hours (wraps), an hour in", 4'099'276'461u, kNow, kNow + kFileTimePerHour, true},
      {"largest hours (wraps), at the last file time", UINT32_MAX, 1, UINT64_MAX, true},
      {"largest hours, clock set back", UINT32_MAX, kNow, kNow - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StatisticItemStorage counters;
    counters.time = c.start;
    counters.amount = 3;
    EXPECT_EQ(WindowIsFull(Limited(3, c.hours), counters, c.now), c.full);
    // Counting agrees: one more record in the window while it is open, else a new window.
    CountSentRecord(counters, c.hours, c.now);
    EXPECT_EQ(counters.amount, c.full ? 4u : 1u);
    EXPECT_EQ(counters.time, c.full ? c.start : c.now);
  }
}

TEST(SendDecisionTest, CountingStartsANewWindowOrAddsToTheCurrentOne) {
  StatisticItemStorage counters;
  CountSentRecord(counters, 24, kNow);
  EXPECT_EQ(counters.time, kNow);
  EXPECT_EQ(counters.amount, 1u);
  CountSentRecord(counters, 24, kNow + 5);
  CountSentRecord(counters, 24, kNow + 24 * kFileTimePerHour - 1);
  EXPECT_EQ(counters.amount, 3u);
  EXPECT_EQ(counters.time, kNow);
  // Exactly one window later a new one starts.
  CountSentRecord(counters, 24, kNow + 24 * kFileTimePerHour);
  EXPECT_EQ(counters.amount, 1u);
  EXPECT_EQ(counters.time, kNow + 24 * kFileTimePerHour);
  // The clock set back.
  CountSentRecord(counters, 24, kNow);
  EXPECT_EQ(counters.time, kNow);
  EXPECT_EQ(counters.amount, 1u);
  // Without hours every record starts a new window.
  CountSentRecord(counters, 0, kNow);
  EXPECT_EQ(counters.amount, 1u);
  // A stored count at its largest value stays there instead of wrapping to 0.
  counters.amount = UINT32_MAX;
  CountSentRecord(counters, 24, kNow + 1);
  EXPECT_EQ(counters.amount, UINT32_MAX);
}

}  // namespace
}  // namespace vyn
