/*
 * Turns a base URL into a ServiceEndpoint and builds request targets from it. ParseBaseUrl splits
 * off the scheme, the authority and the path in turn, and throws at the first part that does not
 * fit, so an endpoint it returns has a non-empty host, a port in range and a prefix without a
 * trailing slash. The target functions rely on that prefix form: they append their own path, the
 * percent-encoded service name and the query.
 */
#include "cloud/service_endpoint.h"

#include <charconv>
#include <stdexcept>

#include "vynclnt/async_buffer_sender.h"

namespace cloud {
namespace {

constexpr std::string_view kScheme = "http://";
constexpr std::string_view kTlsScheme = "https://";

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool IsHostNameChar(char c) {
  return IsAlnum(c) || c == '.' || c == '-';
}

// The dot admits addresses with an embedded IPv4 part, such as ::ffff:1.2.3.4.
bool IsIpv6Char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
         c == '.';
}

// Leaves out '?', '#' and '%': the prefix is copied unencoded into each target, where a '?' would
// start the query too early.
bool IsPathChar(char c) {
  return IsAlnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
}

// True for empty text, so an absent path passes, while the host needs its own check for emptiness.
template <class Pred>
bool AllOf(std::string_view text, Pred pred) {
  for (char c : text) {
    if (!pred(c)) {
      return false;
    }
  }
  return true;
}

[[noreturn]] void Reject(std::string_view base_url, const char* why) {
  throw std::invalid_argument("cloud client base URL \"" + std::string(base_url) + "\": " + why);
}

// The target of a request to `service` under the path `path` ("/v1/.../").
std::string TargetUnder(const ServiceEndpoint& endpoint, std::string_view path,
                        std::string_view service, uint64_t session, uint32_t kind) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string session_hex(16, '0');
  // Fills from the last digit backwards, so session 1 keeps its 15 leading zeros.
  for (int i = 15; i >= 0; --i, session >>= 4) {
    session_hex[i] = kHex[session & 0x0F];
  }
  return endpoint.path_prefix + std::string(path) + PercentEncode(service) +
         "?session=" + session_hex + "&kind=" + std::to_string(kind);
}

}  // namespace

ServiceEndpoint ParseBaseUrl(std::string_view base_url) {
  // Tested before the general scheme check so that https gets its own message. substr shortens the
  // range for a URL shorter than the scheme, so such input is refused rather than raising
  // std::out_of_range.
  if (base_url.substr(0, kTlsScheme.size()) == kTlsScheme) {
    Reject(base_url,
           "https:// is not supported: the reference cloud client speaks plain HTTP only (no "
           "TLS); use http://");
  }
  if (base_url.substr(0, kScheme.size()) != kScheme) {
    Reject(base_url, "must start with http://");
  }
  std::string_view rest = base_url.substr(kScheme.size());
  size_t slash = rest.find('/');
  // Without a slash the position is npos, and substr then takes the whole rest as the authority.
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);

  ServiceEndpoint endpoint;
  std::string_view port_text;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      Reject(base_url, "unterminated IPv6 address");
    }
    // In "[::1]:9" the bracket closes at index 4, so 3 characters are taken from index 1: "::1".
    endpoint.host = std::string(authority.substr(1, close - 1));
    if (endpoint.host.empty() || !AllOf(endpoint.host, IsIpv6Char)) {
      Reject(base_url, "malformed IPv6 address");
    }
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') {
      Reject(base_url, "unexpected text after the IPv6 address");
    }
    port_text = after.empty() ? after : after.substr(1);
    if (!after.empty() && port_text.empty()) {
      Reject(base_url, "empty port");
    }
  } else {
    // Splits at the first colon, so an IPv6 address without brackets, such as "::1", leaves an
    // empty host and is refused.
    size_t colon = authority.find(':');
    endpoint.host = std::string(authority.substr(0, colon));
    if (endpoint.host.empty() || !AllOf(endpoint.host, IsHostNameChar)) {
      Reject(base_url, "missing or malformed host");
    }
    if (colon != std::string_view::npos) {
      port_text = authority.substr(colon + 1);
      if (port_text.empty()) {
        Reject(base_url, "empty port");
      }
    }
  }
  if (!port_text.empty()) {
    int port = 0;
    auto [end, error] =
        std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // from_chars stops at the first non-digit, so "12a" parses as 12 and is caught by the end
    // check; 65536 is caught by the range.
    if (error != std::errc() || end != port_text.data() + port_text.size() || port < 1 ||
        port > 65535) {
      Reject(base_url, "port must be a number from 1 to 65535");
    }
    endpoint.port = port;
  }
  if (!AllOf(path, IsPathChar)) {
    Reject(base_url, "the path may hold only letters, digits, '-', '.', '_', '~' and '/'");
  }
  // "/api/v/" becomes "/api/v" and "/" becomes empty, so appending "/v1/..." never doubles the
  // slash.
  while (!path.empty() && path.back() == '/') {
    path.remove_suffix(1);
  }
  endpoint.path_prefix = std::string(path);
  return endpoint;
}

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size() * 3);
  for (char c : text) {
    // The dot is encoded although URLs allow it, so a service named ".." becomes "%2E%2E" and not
    // a parent-directory step.
    if (IsAlnum(c) || c == '-' || c == '_' || c == '~') {
      encoded += c;
    } else {
      // char may be signed; without the cast a byte such as 0xFF could shift to a negative index
      // into kHex.
      auto byte = static_cast<unsigned char>(c);
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

ozo::ResultCode CheckServiceName(std::string_view service) {
  if (service.empty()) {
    return ozo::rcInvalidArgument;
  }
  // Counts the bytes of the raw name, before encoding can triple them.
  if (service.size() > ozo::kMaxServiceNameLength) {
    return ozo::rcInvalidSize;
  }
  return ozo::rcOk;
}

std::string RequestTarget(const ServiceEndpoint& endpoint, std::string_view service,
                          uint64_t session, uint32_t kind) {
  return TargetUnder(endpoint, "/v1/service/", service, session, kind);
}

std::string RecordRequestTarget(const ServiceEndpoint& endpoint, std::string_view service,
                                uint64_t session, uint32_t kind) {
  return TargetUnder(endpoint, "/v1/records/", service, session, kind);
}

}  // namespace cloud
