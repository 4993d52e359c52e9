// The cloud client's way to the service: where it listens, the limits of every request, the
// pool of kept-alive connections, and the trace of what came of each request.
#ifndef CLOUD_HTTP_TRANSPORT_H_
#define CLOUD_HTTP_TRANSPORT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/connection_pool.h"
#include "cloud/service_endpoint.h"
#include "cloud/service_exchange.h"
#include "host/tracer.h"
#include "ozo/ref_ptr.h"

namespace cloud {

class HttpTransport {
 public:
  // A transport to `endpoint` that keeps up to `connections` idle connections open.
  HttpTransport(ServiceEndpoint endpoint, size_t connections, std::chrono::milliseconds timeout,
                size_t max_response_bytes, ozo::ref_ptr<ozo::ITracer> tracer);

  // Posts `body` to the request target `target` (from RequestTarget) and waits at most
  // `timeout` (zero: the transport's own); writes a level-300 line for a failure and a
  // level-700 line for a success, naming `service`.
  ServiceAnswer Post(std::string_view service, const std::string& target, std::string_view body,
                     std::chrono::milliseconds timeout);
  // Stops every request in progress or started later (shutdown).
  void AbortAll() { pool_.AbortAll(); }

  // Where the service listens.
  const ServiceEndpoint& endpoint() const { return pool_.endpoint(); }

 private:
  std::chrono::milliseconds timeout_;
  size_t max_response_bytes_;
  ozo::ref_ptr<ozo::ITracer> tracer_;
  ConnectionPool pool_;
};

}  // namespace cloud

#endif  // CLOUD_HTTP_TRANSPORT_H_
