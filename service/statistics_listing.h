// The listing of what the service holds: "GET /v1/statistics" with optional query parameters
//   service=<name>    only statistics sent to this service (form encoded, matched byte by byte)
//   stat_id=<id>      only this statistic id (decimal, or 0x and hexadecimal digits)
//   after=<row id>    only rows with a larger id (for paging), default 0
//   limit=<n>         at most n rows, 1 to kMaxListLimit, default kDefaultListLimit
//   encoding=hex|base64   how payloads are written, default hex
// answered with one JSON object (docs/service.md shows it).
#ifndef SERVICE_STATISTICS_LISTING_H_
#define SERVICE_STATISTICS_LISTING_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "service/statistics_store.h"

namespace vynd {

enum class PayloadEncoding { kHex, kBase64 };

struct ListingQuery {
  StatisticsFilter filter;
  PayloadEncoding encoding = PayloadEncoding::kHex;
};

// Reads the raw query of a listing request; raises TargetError for a malformed, unknown,
// repeated or out-of-range parameter.
ListingQuery ParseListingQuery(std::string_view query);

// The JSON answer listing `rows` with their payloads in `encoding`.
std::string ListingJson(const std::vector<StoredStatistic>& rows, PayloadEncoding encoding);

// Standard base64 of `bytes`, with padding.
std::string Base64Text(std::span<const uint8_t> bytes);
// "YYYY-MM-DDTHH:MM:SS.mmmZ" of `ms` milliseconds since 1970-01-01 UTC.
std::string UtcTimeText(int64_t ms);

}  // namespace vynd

#endif  // SERVICE_STATISTICS_LISTING_H_
