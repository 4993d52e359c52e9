/*
 * Splits a raw request target at its first '?', checks the path's start, and decodes the rest of
 * the path and the query parameters separately. Decoding comes after splitting, so an encoded '?',
 * '&' or '=' ends up as data and does not cut the text. The decoders report malformed text as
 * nullopt, which ParseSenderTarget turns into a TargetError naming the part that failed.
 */
#include "service/request_target.h"

#include <iterator>

#include "ozo/hex_text.h"
#include "service/number_text.h"
#include "vynclnt/async_buffer_sender.h"

namespace vynd {
namespace {

// True for 16 lower-case hexadecimal digits.
bool IsSessionId(std::string_view text) {
  // Upper-case digits fail too, so a session id has just one accepted spelling.
  if (text.size() != 16) {
    return false;
  }
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text, bool plus_is_blank) {
  std::string decoded;
  decoded.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 >= 2 refuses it before
      // text[i + 2] is read.
      if (i + 2 >= text.size()) {
        return std::nullopt;
      }
      int high = ozo::HexDigitValue(text[i + 1]);
      int low = ozo::HexDigitValue(text[i + 2]);
      if (high < 0 || low < 0) {
        return std::nullopt;
      }
      // For "%2F" this is (2 << 4) | 15 = 47, the byte '/'. The result is not scanned again, so
      // "%2541" gives "%41".
      decoded += static_cast<char>((high << 4) | low);
      i += 2;
    } else if (c == '+' && plus_is_blank) {
      decoded += ' ';
    } else {
      decoded += c;
    }
  }
  return decoded;
}

std::optional<QueryParams> ParseQuery(std::string_view query) {
  QueryParams params;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    // Without a further '&' the rest becomes empty, which ends the loop.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) {
      continue;
    }
    size_t eq = piece.find('=');
    // When eq is npos, substr takes the whole piece as the name.
    auto name = PercentDecode(piece.substr(0, eq), true);
    auto value = PercentDecode(
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1), true);
    if (!name || !value) {
      return std::nullopt;
    }
    params.emplace(std::move(*name), std::move(*value));
  }
  return params;
}

std::optional<std::string> SingleValue(const QueryParams& params, const std::string& name) {
  auto [first, last] = params.equal_range(name);
  if (first == last) {
    return std::nullopt;
  }
  // Repeats are refused even when their values are equal, so no caller has to choose between them.
  if (std::next(first) != last) {
    throw TargetError("query parameter \"" + name + "\" is given more than once");
  }
  return first->second;
}

std::pair<std::string_view, std::string_view> SplitTarget(std::string_view target) {
  size_t question = target.find('?');
  if (question == std::string_view::npos) {
    return {target, {}};
  }
  return {target.substr(0, question), target.substr(question + 1)};
}

SenderTarget ParseSenderTarget(std::string_view target, std::string_view path_start) {
  auto [path, query] = SplitTarget(target);
  // This check must come before the substr below, which would throw std::out_of_range for a path
  // shorter than path_start.
  if (!path.starts_with(path_start)) {
    throw TargetError("the path does not start with " + std::string(path_start));
  }
  SenderTarget parsed;
  auto service = PercentDecode(path.substr(path_start.size()), false);
  if (!service) {
    throw TargetError("the service name is not percent-encoded correctly");
  }
  // The limit applies to decoded bytes: a name of 256 bytes may take 768 characters when each is
  // written as %XX.
  if (service->empty() || service->size() > ozo::kMaxServiceNameLength) {
    throw TargetError("the service name must have 1 to " +
                      std::to_string(ozo::kMaxServiceNameLength) + " bytes");
  }
  parsed.service = std::move(*service);

  auto params = ParseQuery(query);
  if (!params) {
    throw TargetError("the query is not percent-encoded correctly");
  }
  auto session = SingleValue(*params, "session");
  if (!session || !IsSessionId(*session)) {
    throw TargetError("the session must be 16 lower-case hexadecimal digits");
  }
  parsed.session = std::move(*session);
  auto kind_text = SingleValue(*params, "kind");
  // A missing kind and an unreadable one both end as nullopt and share one error. The limit
  // UINT32_MAX makes the cast below lossless.
  auto kind = kind_text ? ParseUnsigned(*kind_text, UINT32_MAX, false) : std::nullopt;
  if (!kind) {
    throw TargetError("the kind must be a decimal number from 0 to 4294967295");
  }
  parsed.kind = static_cast<uint32_t>(*kind);
  return parsed;
}

}  // namespace vynd
