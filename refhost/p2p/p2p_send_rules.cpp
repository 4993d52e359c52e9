/*
 * Turns a line such as "hold name=*.tmp min_size=10" into a send rule and tests objects against
 * such rules. Parsing takes the verdict first and then one condition word at a time, storing each
 * in an optional of the rule; errors found here are thrown as std::invalid_argument, so no
 * half-read rule is returned. Matching reads the same optionals, and an unset one restricts
 * nothing.
 */
#include "refhost/p2p/p2p_send_rules.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>
#include <utility>

#include "ozo/text.h"
#include "refhost/p2p/name_glob.h"

namespace refhost {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// The next blank-separated word of `rest`, removed from it; empty at the end.
std::string_view NextWord(std::string_view& rest) {
  size_t start = rest.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  // For the last word find_first_of gives npos, which min turns into the length of what is left.
  size_t end = std::min(rest.find_first_of(kBlanks), rest.size());
  std::string_view word = rest.substr(0, end);
  rest.remove_prefix(end);
  return word;
}

uint64_t ByteCount(std::string_view condition, std::string_view value) {
  uint64_t count = 0;
  auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), count);
  // from_chars skips no blanks and takes no sign here, the end check refuses trailing text as in
  // "10k", and a value above 64 bits sets `error`.
  if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
    throw std::invalid_argument(std::string(condition) +
                                " must be a number of bytes from 0 to 18446744073709551615, got " +
                                Quoted(value));
  }
  return count;
}

bool YesNo(std::string_view condition, std::string_view value) {
  if (value == "yes" || value == "no") {
    return value == "yes";
  }
  throw std::invalid_argument(std::string(condition) + " must be yes or no, got " + Quoted(value));
}

// Stores `value` in `slot`, refusing a condition given twice.
template <class T>
void SetOnce(std::optional<T>& slot, std::string_view condition, T value) {
  if (slot) {
    throw std::invalid_argument(std::string(condition) + " is given twice");
  }
  slot = std::move(value);
}

}  // namespace

// A rule with a verdict alone matches every object. Both bounds are inclusive: min_size=10
// max_size=20 takes 10 and 20 but not 21.
bool P2PSendRule::Matches(const P2PSendObject& object) const {
  return (!name || MatchesGlob(*name, object.name)) && (!min_size || object.size >= *min_size) &&
         (!max_size || object.size <= *max_size) &&
         (!confirmation || object.needs_confirmation == *confirmation) &&
         (!in_cache || object.in_cache == *in_cache);
}

// Stops at the first match in the iteration order of `rules`, so a broad rule hides the later
// ones.
std::optional<uint32_t> P2PSendRules::FirstMatch(const P2PSendObject& object) const {
  for (const auto& [number, rule] : rules) {
    if (rule.Matches(object)) {
      return number;
    }
  }
  return std::nullopt;
}

P2PVerdict ParseP2PVerdict(std::string_view text) {
  // Comparing with P2PVerdictName keeps parsing and printing to one spelling; a verdict absent
  // from this list cannot be parsed.
  for (P2PVerdict verdict : {P2PVerdict::kProceed, P2PVerdict::kHold, P2PVerdict::kDrop}) {
    if (text == P2PVerdictName(verdict)) {
      return verdict;
    }
  }
  throw std::invalid_argument("the verdict must be proceed, hold or drop, got " + Quoted(text));
}

P2PSendRule ParseP2PSendRule(std::string_view text) {
  std::string_view rest = text;
  P2PSendRule rule;
  rule.verdict = ParseP2PVerdict(NextWord(rest));
  for (std::string_view word = NextWord(rest); !word.empty(); word = NextWord(rest)) {
    // Only the first `=` splits, so name=a=b gives the pattern a=b. A pattern cannot hold a blank,
    // since NextWord ends the word there, but `?` can match one.
    size_t equals = word.find('=');
    if (equals == std::string_view::npos) {
      throw std::invalid_argument("expected a condition \"name=value\" after the verdict, got " +
                                  Quoted(word));
    }
    std::string_view condition = word.substr(0, equals);
    std::string_view value = word.substr(equals + 1);
    if (condition == "name") {
      if (value.empty()) {
        throw std::invalid_argument("name must be a non-empty pattern");
      }
      SetOnce(rule.name, condition, ozo::FromUtf8(value));
    } else if (condition == "min_size") {
      SetOnce(rule.min_size, condition, ByteCount(condition, value));
    } else if (condition == "max_size") {
      SetOnce(rule.max_size, condition, ByteCount(condition, value));
    } else if (condition == "confirmation") {
      SetOnce(rule.confirmation, condition, YesNo(condition, value));
    } else if (condition == "in_cache") {
      SetOnce(rule.in_cache, condition, YesNo(condition, value));
    } else {
      throw std::invalid_argument("unknown condition " + Quoted(condition) +
                                  " (expected name, min_size, max_size, confirmation or in_cache)");
    }
  }
  // Checked after the loop because the two bounds may come in either order; equal bounds are
  // accepted and take exactly one size.
  if (rule.min_size && rule.max_size && *rule.min_size > *rule.max_size) {
    throw std::invalid_argument("min_size " + std::to_string(*rule.min_size) +
                                " is greater than max_size " + std::to_string(*rule.max_size));
  }
  return rule;
}

const char* P2PVerdictName(P2PVerdict verdict) {
  switch (verdict) {
    case P2PVerdict::kProceed:
      return "proceed";
    case P2PVerdict::kHold:
      return "hold";
    case P2PVerdict::kDrop:
      return "drop";
  }
  return "proceed";
}

}  // namespace refhost
