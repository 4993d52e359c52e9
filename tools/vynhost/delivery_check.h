// Compares what was sent of one statistic with what the service stored of it.
#ifndef TOOLS_VYNHOST_DELIVERY_CHECK_H_
#define TOOLS_VYNHOST_DELIVERY_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "service/statistics_store.h"

namespace vynhost {

using Payload = std::vector<uint8_t>;

// What must arrive of one statistic, and what must not.
struct ExpectedDelivery {
  uint32_t stat_id = 0;
  // The service the records are sent to and the form of their payload at the service.
  std::string service;
  uint32_t form = 0;
  // Records of a persistent stream may arrive more than once (an answer lost at a restart or a
  // refusal makes the queue send the record again); others exactly once.
  bool at_least_once = false;
  // The payloads sent, and those the policy refused.
  std::vector<Payload> sent;
  std::vector<Payload> dropped;
};

struct DeliveryResult {
  // Rows of the statistic at the service.
  size_t received = 0;
  // Sent payloads that did not arrive, and arrivals beyond the first of a payload.
  size_t missing = 0;
  size_t duplicates = 0;
  // Rows whose payload was never sent; of them, those the policy had refused.
  size_t unexpected = 0;
  size_t refused_arrived = 0;
  // Rows under another service name or with another payload form.
  size_t misrouted = 0;

  // Everything sent arrived as sent, under its service and form, and nothing else did;
  // duplicates only where they are allowed.
  bool Verified(const ExpectedDelivery& expected) const;
};

// Checks `rows` (the service's rows of the statistic `expected.stat_id`) against `expected`.
DeliveryResult CheckDelivery(const ExpectedDelivery& expected,
                             const std::vector<vynd::StoredStatistic>& rows);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_DELIVERY_CHECK_H_
