/*
 * Matches stored rows to the sent payloads by their bytes, so the order of arrival does not
 * matter, and turns the counts into the figures from which Verified draws its verdict.
 */
#include "tools/vynhost/delivery_check.h"

#include <map>
#include <set>

namespace vynhost {

bool DeliveryResult::Verified(const ExpectedDelivery& expected) const {
  return missing == 0 && unexpected == 0 && misrouted == 0 &&
         (expected.at_least_once || duplicates == 0);
}

DeliveryResult CheckDelivery(const ExpectedDelivery& expected,
                             const std::vector<vynd::StoredStatistic>& rows) {
  DeliveryResult result;
  // For every payload sent: how often it was sent and how often it arrived.
  std::map<Payload, std::pair<size_t, size_t>> counts;
  for (const Payload& payload : expected.sent) {
    ++counts[payload].first;
  }
  std::set<Payload> refused(expected.dropped.begin(), expected.dropped.end());
  for (const vynd::StoredStatistic& row : rows) {
    if (row.stat_id != expected.stat_id) {
      continue;
    }
    ++result.received;
    // A misrouted row still goes on to the payload match, so it counts as arrived and not also as
    // missing.
    if (row.service != expected.service || row.form != expected.form) {
      ++result.misrouted;
    }
    auto sent = counts.find(row.payload);
    if (sent != counts.end()) {
      ++sent->second.second;
      continue;
    }
    ++result.unexpected;
    if (refused.count(row.payload) != 0) {
      ++result.refused_arrived;
    }
  }
  // Each payload is settled alone: sent twice and arrived once gives one missing, and an extra
  // copy of another payload cannot make up for it.
  for (const auto& [payload, count] : counts) {
    auto [times_sent, times_arrived] = count;
    if (times_arrived < times_sent) {
      result.missing += times_sent - times_arrived;
    } else {
      result.duplicates += times_arrived - times_sent;
    }
  }
  return result;
}

}  // namespace vynhost
