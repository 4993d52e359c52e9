// Reads arbitrary bytes as the raw target of a request: as a cloud client request under both
// of its paths, and as the query of a statistics listing. A read must either raise TargetError
// or give values within what the handlers rely on; a cloud client target written again from
// what was read must read back the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cloud/service_endpoint.h"
#include "service/request_target.h"
#include "service/statistics_listing.h"
#include "vynclnt/async_buffer_sender.h"

namespace {

// Stops the run: libFuzzer keeps the input as a finding.
void Require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Checks a cloud client target read from `raw` under `path`.
void CheckSenderTarget(std::string_view raw, std::string_view path) {
  vynd::SenderTarget target;
  try {
    target = vynd::ParseSenderTarget(raw, path);
  } catch (const vynd::TargetError&) {
    return;
  }
  Require(!target.service.empty() && target.service.size() <= ozo::kMaxServiceNameLength);
  Require(target.session.size() == 16);
  for (char c : target.session) {
    Require((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  }
  std::string again = std::string(path) + cloud::PercentEncode(target.service) +
                      "?session=" + target.session + "&kind=" + std::to_string(target.kind);
  vynd::SenderTarget reread = vynd::ParseSenderTarget(again, path);
  Require(reread.service == target.service);
  Require(reread.session == target.session);
  Require(reread.kind == target.kind);
}

// Checks a listing query read from the query of `raw`.
void CheckListingQuery(std::string_view raw) {
  std::string_view query = vynd::SplitTarget(raw).second;
  Require(query.size() <= raw.size());
  vynd::ListingQuery listing;
  try {
    listing = vynd::ParseListingQuery(query);
  } catch (const vynd::TargetError&) {
    return;
  }
  Require(listing.filter.limit >= 1 && listing.filter.limit <= vynd::kMaxListLimit);
  Require(listing.filter.after_id >= 0);
  Require(!listing.filter.service || listing.filter.service->size() <= query.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  CheckSenderTarget(raw, vynd::kServicePath);
  CheckSenderTarget(raw, vynd::kRecordsPath);
  CheckListingQuery(raw);
  if (auto decoded = vynd::PercentDecode(raw, true)) {
    Require(decoded->size() <= raw.size());
  }
  return 0;
}
