#include "cloud/http_transport.h"

#include <utility>

#include "ozo/trace.h"

namespace cloud {

HttpTransport::HttpTransport(ServiceEndpoint endpoint, size_t connections,
                             std::chrono::milliseconds timeout, size_t max_response_bytes,
                             ozo::ref_ptr<ozo::ITracer> tracer)
    : timeout_(timeout),
      max_response_bytes_(max_response_bytes),
      tracer_(std::move(tracer)),
      pool_(std::move(endpoint), connections) {}

ServiceAnswer HttpTransport::Post(std::string_view service, const std::string& target,
                                  std::string_view body, std::chrono::milliseconds timeout) {
  ExchangeLimits limits{timeout.count() > 0 ? timeout : timeout_, max_response_bytes_};
  ServiceAnswer answer = PostToService(pool_, target, body, limits);
  // The service name comes from settings: the trace shows it percent-encoded, as on the wire.
  if (ozo::Failed(answer.result)) {
    ozo::TraceStream line(tracer_, ozo::kTraceError);
    if (line) {
      line << "vynclnt\tRequest to service " << PercentEncode(service)
           << " failed: " << answer.failure << "; result " << ozo::hex << ozo::showbase
           << static_cast<uint32_t>(answer.result);
    }
  } else {
    ozo::TraceStream line(tracer_, ozo::kTraceDetail);
    if (line) {
      line << "vynclnt\tRequest to service " << PercentEncode(service) << " answered "
           << answer.status << ", result " << answer.result << ", " << body.size()
           << " bytes sent, " << answer.body.size() << " bytes received";
    }
  }
  return answer;
}

}  // namespace cloud
