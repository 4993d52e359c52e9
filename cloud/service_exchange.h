// One request to the service over HTTP/1.1 and the result code its answer stands for.
//
// A request goes over a connection of the client's pool. When it went over a connection kept
// open from an earlier request and that connection ends before a byte of the answer has come
// (the service closed it as the request arrived), the request is sent once more on a new
// connection; any other failure is the request's answer. (A service that took the request and
// closed without answering may thus see it twice; it never answers twice to the client.)
//
// The service answers a request with a 2xx status, the response bytes as the body and,
// optionally, its non-negative result code in the header "X-Vyn-Result" (decimal; absent
// means 0). Any other status is a failure; a negative "X-Vyn-Result" then names its code.
#ifndef CLOUD_SERVICE_EXCHANGE_H_
#define CLOUD_SERVICE_EXCHANGE_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "cloud/connection_pool.h"
#include "ozo/result.h"

namespace cloud {

// Name of the response header that carries the service's result code.
inline constexpr const char* kResultHeader = "X-Vyn-Result";

// Most bytes of a refusal's reason that a failure keeps.
inline constexpr size_t kMaxReasonBytes = 200;

// What came of one request.
struct ServiceAnswer {
  // The service's result, or a failure code.
  ozo::ResultCode result = ozo::rcOk;
  // HTTP status of the answer, 0 when none came.
  int status = 0;
  // The response body on success.
  std::string body;
  // Why the request failed, for the trace, with the first line of a refusal's body (the
  // service's reason; at most kMaxReasonBytes, bytes outside printable ASCII as '?'); empty on
  // success.
  std::string failure;
};

struct ExchangeLimits {
  std::chrono::milliseconds timeout;
  size_t max_response_bytes;
};

// The result an answer with `status` and the result header `result_header` (null when absent)
// stands for; `failure` receives the reason of a failure.
ozo::ResultCode ResultFromAnswer(int status, const std::string* result_header,
                                 std::string& failure);

// Posts `body` to `target` over a connection of `pool` and waits for the answer, at most
// `limits.timeout` in all; never throws for a failure of the service (only std::bad_alloc may
// leave it).
ServiceAnswer PostToService(ConnectionPool& pool, const std::string& target, std::string_view body,
                            const ExchangeLimits& limits);

}  // namespace cloud

#endif  // CLOUD_SERVICE_EXCHANGE_H_
