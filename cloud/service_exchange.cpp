#include "cloud/service_exchange.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "cloud/http_answer_reader.h"
#include "cloud/http_connection.h"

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

// The request line and header lines of a POST of `body_size` bytes to `target`.
std::string RequestHead(const ServiceEndpoint& endpoint, const std::string& target,
                        size_t body_size) {
  bool ipv6 = endpoint.host.find(':') != std::string::npos;
  std::string head = "POST " + target + " HTTP/1.1\r\nHost: ";
  head += ipv6 ? "[" + endpoint.host + "]" : endpoint.host;
  head +=
      ":" + std::to_string(endpoint.port) +
      "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body_size) +
      "\r\n\r\n";
  return head;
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

namespace {

// What the exchange `result`, whose answer `reader` has read, stands for.
ServiceAnswer AnswerOf(const HttpConnection::Result& result, HttpAnswerReader& reader) {
  using Outcome = HttpConnection::Outcome;
  switch (result.outcome) {
    case Outcome::kAborted:
      return Failure(ozo::rcOperationCancelled, 0, "cancelled by shutdown");
    case Outcome::kTimeout:
      return Failure(ozo::rcOperationTimeout, 0, "time-out");
    case Outcome::kCannotConnect:
      return Failure(ozo::rcNotReady, 0, result.failure);
    case Outcome::kTooLarge:
      return Failure(ozo::rcInvalidSize, reader.status(), result.failure);
    case Outcome::kBroken:
      return Failure(ozo::rcUnspecifiedError, 0, "broken answer (" + result.failure + ")");
    case Outcome::kAnswered:
      break;
  }
  ServiceAnswer answer;
  answer.status = reader.status();
  const std::optional<std::string>& header = reader.result_header();
  answer.result = ResultFromAnswer(answer.status, header ? &*header : nullptr, answer.failure);
  if (ozo::Succeeded(answer.result)) {
    answer.body = std::move(reader.body());
  } else if (std::string reason = ReasonOf(reader.body()); !reason.empty()) {
    answer.failure += ": " + reason;
  }
  return answer;
}

}  // namespace

ServiceAnswer PostToService(ConnectionPool& pool, const std::string& target, std::string_view body,
                            const ExchangeLimits& limits) {
  HttpConnection::Clock::time_point deadline = HttpConnection::Clock::now() + limits.timeout;
  std::string head = RequestHead(pool.endpoint(), target, body.size());
  std::unique_ptr<HttpConnection> connection = pool.Take();
  for (;;) {
    HttpAnswerReader reader(limits.max_response_bytes);
    HttpConnection::Result result =
        connection->Exchange(head, body, deadline, pool.abort_signal(), reader);
    // A kept connection that the service closed before answering: once more on a new one
    // (the failed exchange closed it, and a new connection is never "reused").
    if (result.outcome == HttpConnection::Outcome::kBroken && result.reused && !reader.started()) {
      continue;
    }
    pool.Give(std::move(connection));
    return AnswerOf(result, reader);
  }
}

}  // namespace cloud
