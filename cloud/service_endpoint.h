// Where the service listens, and the request target of one request.
//
// A request of ready bytes goes out as "POST <prefix>/v1/service/<service>?session=<id>&kind=
// <kind>", a request of records (a packet header and a request record, docs/formats.md) as
// "POST <prefix>/v1/records/<service>?session=<id>&kind=<kind>": the service name
// percent-encoded (every byte but ASCII letters, digits, '-', '_' and '~'), the session id as 16
// lower-case hexadecimal digits, the request kind in decimal.
#ifndef CLOUD_SERVICE_ENDPOINT_H_
#define CLOUD_SERVICE_ENDPOINT_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "ozo/result.h"

namespace cloud {

struct ServiceEndpoint {
  std::string host;
  int port = 80;
  // Empty, or a path that starts with '/' and does not end with one.
  std::string path_prefix;
};

// Parses "http://host[:port][/prefix]" (host a name, an IPv4 address or a bracketed IPv6
// address); raises std::invalid_argument naming what is wrong. The reference cloud client
// speaks plain HTTP only: "https://" is refused with a message saying that TLS is not supported.
ServiceEndpoint ParseBaseUrl(std::string_view base_url);

// `text` with every byte but ASCII letters, digits, '-', '_' and '~' written as %XX.
std::string PercentEncode(std::string_view text);

// rcOk for a usable service name; rcInvalidArgument when empty, rcInvalidSize when too long.
ozo::ResultCode CheckServiceName(std::string_view service);

// The request target (path and query) of a request of bytes to `service` in session `session`.
std::string RequestTarget(const ServiceEndpoint& endpoint, std::string_view service,
                          uint64_t session, uint32_t kind);

// The request target of a request of records to `service` in session `session`.
std::string RecordRequestTarget(const ServiceEndpoint& endpoint, std::string_view service,
                                uint64_t session, uint32_t kind);

}  // namespace cloud

#endif  // CLOUD_SERVICE_ENDPOINT_H_
