// The cloud client's way to the service: where it listens, the limits of every request, the
// deadline watch, and the trace of what came of each request.
#ifndef CLOUD_HTTP_TRANSPORT_H_
#define CLOUD_HTTP_TRANSPORT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/deadline_watch.h"
#include "cloud/service_endpoint.h"
#include "cloud/service_exchange.h"
#include "host/tracer.h"
#include "ozo/ref_ptr.h"

namespace cloud {

class HttpTransport {
 public:
  HttpTransport(ServiceEndpoint endpoint, std::chrono::milliseconds timeout,
                size_t max_response_bytes, ozo::ref_ptr<ozo::ITracer> tracer);

  // Posts `body` to the request target `target` (from RequestTarget) and waits at most
  // `timeout` (zero: the transport's own); writes a level-300 line for a failure and a
  // level-700 line for a success, naming `service`.
  ServiceAnswer Post(std::string_view service, const std::string& target, std::string_view body,
                     std::chrono::milliseconds timeout);
  // Stops every request in progress or started later (shutdown).
  void AbortAll() { watch_.AbortAll(); }

  // Where the service listens.
  const ServiceEndpoint& endpoint() const { return endpoint_; }

 private:
  ServiceEndpoint endpoint_;
  std::chrono::milliseconds timeout_;
  size_t max_response_bytes_;
  ozo::ref_ptr<ozo::ITracer> tracer_;
  DeadlineWatch watch_;
};

}  // namespace cloud

#endif  // CLOUD_HTTP_TRANSPORT_H_
