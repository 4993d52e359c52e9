#include "cloud/service_exchange.h"

#include <httplib.h>

#include <charconv>
#include <cstdint>
#include <limits>

namespace cloud {
namespace {

// Parses a decimal 32-bit signed number that fills the whole text.
bool ParseResult(const std::string& text, ozo::ResultCode& value) {
  int64_t parsed = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      parsed < std::numeric_limits<int32_t>::min() ||
      parsed > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  value = static_cast<ozo::ResultCode>(parsed);
  return true;
}

ServiceAnswer Failure(ozo::ResultCode code, int status, std::string why) {
  ServiceAnswer answer;
  answer.result = code;
  answer.status = status;
  answer.failure = std::move(why);
  return answer;
}

// The first line of a refusal's `body`, cut to kMaxReasonBytes, bytes outside printable ASCII
// as '?': the service's reason, shown in the trace, which the service's bytes must not garble.
std::string ReasonOf(std::string_view body) {
  std::string_view line = body.substr(0, body.find('\n'));
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  std::string reason;
  for (char c : line.substr(0, kMaxReasonBytes)) {
    reason.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  }
  return reason;
}

}  // namespace

ozo::ResultCode ResultFromAnswer(int status, const std::string* result_header,
                                 std::string& failure) {
  ozo::ResultCode code = ozo::rcOk;
  bool parsed = result_header != nullptr && ParseResult(*result_header, code);
  if (status >= 200 && status < 300) {
    if (result_header == nullptr) {
      return ozo::rcOk;
    }
    if (!parsed || ozo::Failed(code)) {
      failure = "malformed " + std::string(kResultHeader) + " in a success answer";
      return ozo::rcUnspecifiedError;
    }
    return code;
  }
  failure = "HTTP status " + std::to_string(status);
  if (parsed && ozo::Failed(code)) {
    return code;
  }
  switch (status) {
    case 503:
      return ozo::rcNotReady;
    case 408:
    case 504:
      return ozo::rcOperationTimeout;
    default:
      return ozo::rcUnspecifiedError;
  }
}

ServiceAnswer PostToService(const ServiceEndpoint& endpoint, const std::string& target,
                            std::string_view body, const ExchangeLimits& limits,
                            DeadlineWatch& watch) {
  httplib::Client client(endpoint.host, endpoint.port);
  client.set_connection_timeout(limits.timeout);
  client.set_read_timeout(limits.timeout);
  client.set_write_timeout(limits.timeout);
  client.set_keep_alive(false);
  client.set_follow_location(false);
  client.set_url_encode(false);
  client.set_decompress(false);

  std::string received;
  bool too_large = false;
  httplib::Request request;
  request.method = "POST";
  request.path = target;
  request.body.assign(body.data(), body.size());
  request.set_header("Content-Type", "application/octet-stream");
  request.content_receiver = [&](const char* data, size_t length, uint64_t, uint64_t) {
    if (length > limits.max_response_bytes - received.size()) {
      too_large = true;
      return false;
    }
    received.append(data, length);
    return true;
  };

  httplib::Response response;
  httplib::Error error = httplib::Error::Success;
  bool sent;
  bool stopped;
  bool expired;
  {
    DeadlineWatch::Ticket ticket(watch, client, DeadlineWatch::Clock::now() + limits.timeout);
    request.progress = [&ticket](uint64_t, uint64_t) { return !ticket.Expired(); };
    sent = client.send(request, response, error);
    stopped = ticket.Stopped();
    expired = ticket.Expired();
  }

  if (too_large) {
    return Failure(ozo::rcInvalidSize, response.status, "response larger than the limit");
  }
  if (!sent) {
    if (stopped && !expired) {
      return Failure(ozo::rcOperationCancelled, 0, "cancelled by shutdown");
    }
    if (expired || error == httplib::Error::ConnectionTimeout) {
      return Failure(ozo::rcOperationTimeout, 0, "time-out");
    }
    if (error == httplib::Error::Connection) {
      return Failure(ozo::rcNotReady, 0, "cannot connect");
    }
    return Failure(ozo::rcUnspecifiedError, 0, "broken answer (" + httplib::to_string(error) + ")");
  }

  ServiceAnswer answer;
  answer.status = response.status;
  std::string result_header;
  bool has_result = response.has_header(kResultHeader);
  if (has_result) {
    result_header = response.get_header_value(kResultHeader);
  }
  answer.result =
      ResultFromAnswer(response.status, has_result ? &result_header : nullptr, answer.failure);
  if (ozo::Succeeded(answer.result)) {
    answer.body = std::move(received);
  } else if (std::string reason = ReasonOf(received); !reason.empty()) {
    answer.failure += ": " + reason;
  }
  return answer;
}

}  // namespace cloud
