/*
 * Finds reasons and statistic names in trace lines by searching for fixed phrases, wherever in the
 * line they begin. After does the search for the policy and sender lines and returns the rest of
 * the line; the callers build prefixes that go on past the key or id, so that a longer key with
 * the same start does not match.
 */
#include "tools/vynhost/drop_reasons.h"

namespace vynhost {
namespace {

// The part of `line` after `prefix`, or nullopt when `line` does not contain it.
std::optional<std::string> After(std::string_view line, const std::string& prefix) {
  size_t at = line.find(prefix);
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(line.substr(at + prefix.size()));
}

}  // namespace

std::optional<std::string> PolicyRefusalReason(std::string_view line, std::string_view key,
                                               std::string_view name) {
  std::string start = std::string(kPolicyRefusalLine) + std::string(key);
  if (!name.empty()) {
    if (auto reason = After(line, start + " (" + std::string(name) + "), reason: ")) {
      return reason;
    }
  }
  return After(line, start + " reason: ");
}

std::string PolicyDecisionName(std::string_view line, std::string_view key) {
  if (auto rest = After(line, std::string(kPolicySendLine) + std::string(key) + " (")) {
    // A line cut before its closing parenthesis gives no name. Only the last one is removed, so
    // "half (b))" yields "half (b)".
    if (rest->empty() || rest->back() != ')') {
      return {};
    }
    rest->pop_back();
    return *rest;
  }
  if (auto rest = After(line, std::string(kPolicyRefusalLine) + std::string(key) + " (")) {
    // The first separator ends the name, so a reason that repeats it does not lengthen the name.
    size_t end = rest->find("), reason: ");
    if (end != std::string::npos) {
      return rest->substr(0, end);
    }
  }
  return {};
}

std::optional<std::string> SenderDropReason(std::string_view line, uint32_t stat_id) {
  return After(line, std::string(kSenderDropLine) + std::to_string(stat_id) + ". ");
}

std::optional<std::string> RequestFailureReason(std::string_view line) {
  constexpr std::string_view kResult = "; result ";
  size_t start = line.find(kRequestFailedLine);
  size_t failed =
      start == std::string_view::npos ? start : line.find(kRequestFailedFragment, start);
  // Searched from the end, so that a reason containing the same text stays whole.
  size_t result = line.rfind(kResult);
  // A result part before the failure phrase would make the length below wrap around.
  if (failed == std::string_view::npos || result == std::string_view::npos || result < failed) {
    return std::nullopt;
  }
  failed += kRequestFailedFragment.size();
  return std::string(line.substr(failed, result - failed));
}

}  // namespace vynhost
