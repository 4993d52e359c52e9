// The rule list of the reference host's P2P send checker: numbered rules of the host settings
// ("p2p_rule.<N> = <verdict> [condition...]", docs/host.md "P2P send checker"), tried in the
// order of their numbers, the first rule whose conditions all hold giving the verdict, and a
// default verdict when none does.
//
//   P2PSendRules rules;
//   rules.rules[10] = ParseP2PSendRule("drop name=*.tmp");
//   rules.default_verdict = ParseP2PVerdict("hold");
#ifndef REFHOST_P2P_P2P_SEND_RULES_H_
#define REFHOST_P2P_P2P_SEND_RULES_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/p2p_send_checker.h"

namespace refhost {

// A verdict of the send checker, with the values of its answers.
enum class P2PVerdict : uint32_t {
  kProceed = ozo::kP2PProceed,
  kHold = ozo::kP2PHold,
  kDrop = ozo::kP2PDrop,
};

// What the rules look at of one object.
struct P2PSendObject {
  // The file name of the stream (without folder), or else the object's description.
  std::u16string name;
  // Size of the stream in bytes.
  uint64_t size = 0;
  // The object is already in the storage's cache (kP2PCheckInCache).
  bool in_cache = false;
  // The object needs the user's confirmation (kP2PCheckNeedsConfirmation).
  bool needs_confirmation = false;
};

// One rule: its verdict and its conditions; a condition that is not given always holds.
struct P2PSendRule {
  P2PVerdict verdict = P2PVerdict::kProceed;
  // Glob (refhost/p2p/name_glob.h) the object's name must match.
  std::optional<std::u16string> name;
  // Inclusive bounds of the object's size in bytes.
  std::optional<uint64_t> min_size;
  std::optional<uint64_t> max_size;
  // The object's confirmation and in-cache flags must be these.
  std::optional<bool> confirmation;
  std::optional<bool> in_cache;

  // True when every condition holds for `object`.
  bool Matches(const P2PSendObject& object) const;
};

// The whole list: rules by number, and the verdict when no rule matches.
struct P2PSendRules {
  std::map<uint32_t, P2PSendRule> rules;
  P2PVerdict default_verdict = P2PVerdict::kProceed;

  // The number of the first rule that matches `object`, or nothing for the default verdict.
  std::optional<uint32_t> FirstMatch(const P2PSendObject& object) const;
};

// The verdict named `text`: "proceed", "hold" or "drop". Raises std::invalid_argument saying
// what was expected.
P2PVerdict ParseP2PVerdict(std::string_view text);

// The rule written as `text` (UTF-8): a verdict, then blank-separated conditions
// "name=<glob>", "min_size=<bytes>", "max_size=<bytes>", "confirmation=yes|no",
// "in_cache=yes|no", each at most once. Raises std::invalid_argument saying what is wrong.
P2PSendRule ParseP2PSendRule(std::string_view text);

// The settings word of `verdict`: "proceed", "hold" or "drop".
const char* P2PVerdictName(P2PVerdict verdict);

}  // namespace refhost

#endif  // REFHOST_P2P_P2P_SEND_RULES_H_
