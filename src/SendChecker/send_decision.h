// The arithmetic of the send decision: the machine's position among all machines, the
// statistic's random generator and the records-per-window rule. Times are Windows file times
// (100-ns units since 1601-01-01 UTC).
#ifndef SENDCHECKER_SEND_DECISION_H_
#define SENDCHECKER_SEND_DECISION_H_

#include <cstdint>
#include <string_view>

#include "SendChecker/policy_counters.h"
#include "SendChecker/policy_settings.h"

namespace vyn {

// One hour in 100-ns units.
inline constexpr uint64_t kFileTimePerHour = 36'000'000'000ull;

// usersPercent of the whole population (100 %), in thousandths of a percent.
inline constexpr uint32_t kAllUsersPercent = 100000;

// The machine's position in [0, 1): h = (h * 2) XOR unit over the id's UTF-16 code units,
// wrapping at 32 bits, then (h mod 10000) / 10000.
double UserPosition(std::u16string_view machine_id);

// The share-of-machines rule: passes when usersPercent is 0 or above 100000 (no rule), else
// when userPosition * 100 < usersPercent / 1000.
bool PassesUsersPercent(uint32_t users_percent, double user_position);

// Advances `seed` (seed * 214013 + 2531011, wrapping) and returns the draw (seed >> 16) & 0x7FFF.
uint32_t NextDraw(uint32_t& seed);

// The random draw: passes when (draw mod 100) < probability.
bool PassesProbability(uint32_t draw, uint16_t probability);

// True when the item's window (amount and time both set) has started, has not ended at `now`
// and already holds `amount` records. A clock set back before the window start ends it; a
// window too long for 64-bit file times never ends.
bool WindowIsFull(const StatisticItem& item, const StatisticItemStorage& counters, uint64_t now);

// Counts one sent record at `now` for a statistic whose window is `hours` long: a new window
// (amount 1) when none has started, the clock was set back or the window has passed; else one
// more record in the current window (the count stops at its largest value). A window too long
// for 64-bit file times never passes.
void CountSentRecord(StatisticItemStorage& counters, uint32_t hours, uint64_t now);

}  // namespace vyn

#endif  // SENDCHECKER_SEND_DECISION_H_
