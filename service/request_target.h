// Reading the request target of what the service receives: the requests of the cloud client
// ("/v1/service/<service>?session=<id>&kind=<kind>" for bytes, "/v1/records/<service>?..." for
// records, docs/formats.md) and the queries of the listings. Targets are read from their raw bytes,
// so every percent-encoding is checked and an encoded '/' or '?' stays part of the name.
#ifndef SERVICE_REQUEST_TARGET_H_
#define SERVICE_REQUEST_TARGET_H_

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace vynd {

// Path of requests of bytes (statistics), followed by the service name.
inline constexpr std::string_view kServicePath = "/v1/service/";
// Path of record requests (the P2P exchange), followed by the service name.
inline constexpr std::string_view kRecordsPath = "/v1/records/";

// The decoded query parameters of a target: name → every value given for it, in order.
using QueryParams = std::multimap<std::string, std::string>;

// `text` with every %XX written as its byte, and '+' as a blank when `plus_is_blank`; nullopt
// when a '%' is not followed by two hexadecimal digits.
std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_blank);

// The parameters of the query `query` ("a=1&b=2", form encoded; a name without '=' has an empty
// value; empty pieces are skipped); nullopt when an encoding is malformed.
std::optional<QueryParams> ParseQuery(std::string_view query);

// The single value of `name` in `params`: nullopt when absent; raises TargetError when given
// more than once.
std::optional<std::string> SingleValue(const QueryParams& params, const std::string& name);

// A target the service cannot read; the message says what is wrong (it holds no request data).
class TargetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What the target of one request of the cloud client names.
struct SenderTarget {
  // The decoded service name, 1 to 256 bytes of any value.
  std::string service;
  // The session id: 16 lower-case hexadecimal digits.
  std::string session;
  // The request kind (the first word of the client's request options).
  uint32_t kind = 0;
};

// Reads the raw target of a cloud client request under `path` (kServicePath or kRecordsPath);
// raises TargetError.
SenderTarget ParseSenderTarget(std::string_view target, std::string_view path);

// Splits a raw target into its path and its query (empty when there is no '?').
std::pair<std::string_view, std::string_view> SplitTarget(std::string_view target);

}  // namespace vynd

#endif  // SERVICE_REQUEST_TARGET_H_
