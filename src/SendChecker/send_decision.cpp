#include "SendChecker/send_decision.h"

#include <cstdint>

namespace vyn {
namespace {

// A window of `hours` in 100-ns units. Past 512409557 hours the product leaves the 64-bit range;
// it saturates there instead of wrapping to a short window, so such a window never ends.
uint64_t WindowLength(uint32_t hours) {
  constexpr uint64_t kLongestHours = UINT64_MAX / kFileTimePerHour;
  return hours > kLongestHours ? UINT64_MAX : hours * kFileTimePerHour;
}

}  // namespace

double UserPosition(std::u16string_view machine_id) {
  uint32_t h = 0;
  for (char16_t unit : machine_id) {
    h = (h << 1) ^ static_cast<uint32_t>(unit);
  }
  return static_cast<double>(h % 10000) / 10000.0;
}

bool PassesUsersPercent(uint32_t users_percent, double user_position) {
  if (users_percent == 0 || users_percent > kAllUsersPercent) {
    return true;
  }
  return user_position * 100.0 < static_cast<double>(users_percent) / 1000.0;
}

uint32_t NextDraw(uint32_t& seed) {
  seed = seed * 214013u + 2531011u;
  return (seed >> 16) & 0x7FFFu;
}

bool PassesProbability(uint32_t draw, uint16_t probability) {
  return draw % 100 < probability;
}

bool WindowIsFull(const StatisticItem& item, const StatisticItemStorage& counters, uint64_t now) {
  // A clock set back before the window start ends the window, however long it is.
  if (item.amount == 0 || item.time == 0 || counters.time == 0 || now < counters.time) {
    return false;
  }
  return now - counters.time <= WindowLength(item.time) && counters.amount >= item.amount;
}

void CountSentRecord(StatisticItemStorage& counters, uint32_t hours, uint64_t now) {
  if (counters.time == 0 || counters.time > now || now - counters.time >= WindowLength(hours)) {
    counters.time = now;
    counters.amount = 1;
  } else if (counters.amount != UINT32_MAX) {
    ++counters.amount;
  }
}

}  // namespace vyn
