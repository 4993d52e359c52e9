/*
 * Turns the bytes of an HTTP/1.x request head into a checked RequestHead, and such a head back
 * into uniform text. HeadSize tells where the head ends; ParseRequestHead takes exactly those
 * bytes, reads the request line and then the fields, and lets ReadFraming settle the body length
 * last, when the fields are all known. The first broken rule ends the parse with a status and
 * reason in HeadRefusal. The connection code cuts the body out by content_length and puts
 * NormalizedHead in front of it, so both must agree on where a request ends.
 */
#include "service/http_head.h"

#include <optional>

namespace vynd {
namespace {

constexpr int kBadRequest = 400;
constexpr int kLengthRequired = 411;
constexpr int kUnsupportedMediaType = 415;
constexpr int kExpectationFailed = 417;
constexpr int kHeadTooLarge = 431;

constexpr std::string_view kLineEnd = "\r\n";
// Most digits of a Content-Length: 10^18 - 1 bytes, far above any limit, fits in 64 bits.
constexpr size_t kMaxLengthDigits = 18;

// True for a character of a token (a method or a field name).
bool IsTokenChar(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
    return true;
  }
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  // Without this the loop would accept an empty name, as in the line ": value", or an empty method
  // before a leading space.
  if (text.empty()) {
    return false;
  }
  for (char c : text) {
    if (!IsTokenChar(c)) {
      return false;
    }
  }
  return true;
}

// True for a request target in origin form: '/' and visible ASCII ("*" for OPTIONS).
bool IsTarget(std::string_view text) {
  // Accepted whatever the method is, as the method is not known here.
  if (text == "*") {
    return true;
  }
  if (!text.starts_with('/')) {
    return false;
  }
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) {
      return false;
    }
  }
  return true;
}

// True for a field value: visible characters, blanks and tabs, bytes from 0x80 on.
bool IsFieldValue(std::string_view text) {
  for (char c : text) {
    // Where char is signed, a byte such as 0xE9 would be negative and count as a control
    // character; the cast keeps it above 0x20.
    auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
      return false;
    }
  }
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

// True when `a` and `b` are the same ASCII text but for case.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

// A Content-Length value: decimal digits only.
std::optional<uint64_t> ParseLength(std::string_view text) {
  // Checked before the loop, so the multiplication cannot overflow. Leading zeros count as digits:
  // "042" gives 42, but nineteen zeros are refused.
  if (text.empty() || text.size() > kMaxLengthDigits) {
    return std::nullopt;
  }
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// True when every element of the comma-separated `list` is "identity".
bool OnlyIdentity(std::string_view list) {
  while (true) {
    size_t comma = list.find(',');
    // Without a comma, substr takes the whole rest. An empty element fails, so "identity,
    // identity" passes while "identity," and an empty value do not.
    if (!SameName(TrimBlanks(list.substr(0, comma)), "identity")) {
      return false;
    }
    if (comma == std::string_view::npos) {
      return true;
    }
    list.remove_prefix(comma + 1);
  }
}

// Always returns false, so that a parser can record the refusal and leave in one statement.
bool Refuse(HeadRefusal& refusal, int status, std::string reason) {
  refusal.status = status;
  refusal.reason = std::move(reason);
  return false;
}

// Reads the request line into `parsed`.
bool ParseRequestLine(std::string_view line, RequestHead& parsed, HeadRefusal& refusal) {
  size_t first = line.find(' ');
  // When there is no first space, `second` becomes npos too and one test covers both. "GET /a
  // HTTP/1.1" gives 3 and 6; a third space, even a doubled one, is refused.
  size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos) {
    return Refuse(refusal, kBadRequest, "the request line is not METHOD TARGET HTTP/1.x");
  }
  std::string_view method = line.substr(0, first);
  std::string_view target = line.substr(first + 1, second - first - 1);
  std::string_view version = line.substr(second + 1);
  if (!IsToken(method)) {
    return Refuse(refusal, kBadRequest, "the request method is not a token");
  }
  if (!IsTarget(target)) {
    return Refuse(refusal, kBadRequest, "the request target is not a path of visible characters");
  }
  if (version != "HTTP/1.1" && version != "HTTP/1.0") {
    return Refuse(refusal, kBadRequest, "the request is not HTTP/1.1 or HTTP/1.0");
  }
  parsed.method = method;
  parsed.target = target;
  parsed.version = version;
  return true;
}

// Checks how the fields of `parsed` frame the body and sets its length.
bool ReadFraming(RequestHead& parsed, HeadRefusal& refusal) {
  std::optional<uint64_t> length;
  bool has_length = false;
  bool has_transfer_coding = false;
  for (const auto& [name, value] : parsed.fields) {
    if (SameName(name, "Content-Length")) {
      std::optional<uint64_t> this_length = ParseLength(value);
      if (!this_length) {
        return Refuse(refusal, kBadRequest, "the Content-Length is not a decimal number of bytes");
      }
      // Repeated fields pass when their numbers are equal, so "5" and "05" agree. A single "5, 5"
      // has already failed in ParseLength.
      if (has_length && *this_length != *length) {
        return Refuse(refusal, kBadRequest, "the request has two different Content-Length fields");
      }
      has_length = true;
      length = this_length;
    } else if (SameName(name, "Transfer-Encoding")) {
      has_transfer_coding = true;
      // No transfer coding is accepted in the end; this only separates an unknown one (400) from
      // chunked, which gets 411 below.
      if (!SameName(value, "chunked")) {
        return Refuse(refusal, kBadRequest, "the transfer coding is not chunked");
      }
    } else if (SameName(name, "Content-Encoding")) {
      if (!OnlyIdentity(value)) {
        return Refuse(refusal, kUnsupportedMediaType,
                      "the service takes request bodies without a content coding only");
      }
    } else if (SameName(name, "Expect")) {
      if (!SameName(value, "100-continue")) {
        return Refuse(refusal, kExpectationFailed, "the only expectation known is 100-continue");
      }
      parsed.expects_continue = true;
    }
  }
  // Must come before the next check, which would answer 411 to this ambiguous framing instead of
  // 400.
  if (has_length && has_transfer_coding) {
    return Refuse(refusal, kBadRequest,
                  "the request has both a Content-Length and a Transfer-Encoding");
  }
  // Other methods may omit the length and then have an empty body, but a length they do give is
  // kept and counted.
  bool carries_body = parsed.method == "POST" || parsed.method == "PUT" || parsed.method == "PATCH";
  if (has_transfer_coding || (carries_body && !has_length)) {
    return Refuse(refusal, kLengthRequired,
                  "the service takes request bodies with a Content-Length only");
  }
  parsed.content_length = length.value_or(0);
  return true;
}

}  // namespace

size_t HeadSize(std::string_view bytes) {
  constexpr std::string_view kEnd = "\r\n\r\n";
  // Zero can only mean that the blank line has not arrived, as a found end gives at least 4. For
  // "GET / HTTP/1.1" and its blank line the find gives 14 and the result is 18.
  size_t end = bytes.find(kEnd);
  return end == std::string_view::npos ? 0 : end + kEnd.size();
}

bool ParseRequestHead(std::string_view head, RequestHead& parsed, HeadRefusal& refusal) {
  // Clears what an earlier request left. After a later refusal the method and target already read
  // stay in `parsed`, where the caller can log them.
  parsed = RequestHead();
  if (head.size() > kMaxHeadBytes) {
    return Refuse(refusal, kHeadTooLarge,
                  "the request head is larger than " + std::to_string(kMaxHeadBytes) + " bytes");
  }
  if (!head.ends_with("\r\n\r\n")) {
    return Refuse(refusal, kBadRequest, "the request head does not end with a blank line");
  }
  // Drops only the blank line's CR LF. Each remaining line keeps its own, so the find below always
  // succeeds and remove_prefix stays within the text.
  head.remove_suffix(2);
  bool request_line = true;
  while (!head.empty()) {
    size_t end = head.find(kLineEnd);
    std::string_view line = head.substr(0, end);
    head.remove_prefix(end + kLineEnd.size());
    // Lines are split at the pair only, so a lone CR or LF would otherwise stay inside a line.
    if (line.find_first_of("\r\n") != std::string_view::npos) {
      return Refuse(refusal, kBadRequest, "a line of the request head does not end in CR LF");
    }
    if (request_line) {
      if (!ParseRequestLine(line, parsed, refusal)) {
        return false;
      }
      request_line = false;
      continue;
    }
    if (line.starts_with(' ') || line.starts_with('\t')) {
      return Refuse(refusal, kBadRequest, "the request head has a folded line");
    }
    size_t colon = line.find(':');
    // The first colon splits, so "Host: a:80" has the value "a:80". A blank before the colon makes
    // the name no token.
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
      return Refuse(refusal, kBadRequest, "a line of the request head is not NAME: VALUE");
    }
    std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (!IsFieldValue(value)) {
      return Refuse(refusal, kBadRequest, "a field of the request head has a control character");
    }
    // Tested before adding, so exactly kMaxHeadFields fields still pass.
    if (parsed.fields.size() == kMaxHeadFields) {
      return Refuse(refusal, kHeadTooLarge,
                    "the request head has more than " + std::to_string(kMaxHeadFields) + " fields");
    }
    parsed.fields.emplace_back(line.substr(0, colon), value);
  }
  if (request_line) {
    return Refuse(refusal, kBadRequest, "the request line is not METHOD TARGET HTTP/1.x");
  }
  return ReadFraming(parsed, refusal);
}

std::string NormalizedHead(const RequestHead& head) {
  std::string text = head.method + " " + head.target + " " + head.version + "\r\n";
  for (const auto& [name, value] : head.fields) {
    // Expect is dropped because the caller builds this text once the whole body has arrived, when
    // there is nothing left to wait for.
    if (!SameName(name, "Expect")) {
      text.append(name).append(": ").append(value).append("\r\n");
    }
  }
  text += "\r\n";
  return text;
}

}  // namespace vynd
