/*
 * Works out, from what was recorded around one upload pass, what became of each object that was
 * cached when the pass began. VerdictLines first cuts the checker's log lines down to their
 * verdict texts; ClassifyPass then looks each object up by digest in the evidence and asks
 * VerdictFor for a text that explains the result. LeftWithoutStore does not read complete_after,
 * so it can be called before that set is filled. The functions keep no state between calls.
 */
#include "tools/vynhost/cache_pass.h"

#include <algorithm>
#include <string_view>

namespace vynhost {
namespace {

bool Contains(const std::vector<std::string>& digests, const std::string& md5) {
  return std::find(digests.begin(), digests.end(), md5) != digests.end();
}

}  // namespace

std::vector<std::string> VerdictLines(const std::vector<std::string>& lines, size_t from) {
  std::vector<std::string> verdicts;
  for (size_t i = from; i < lines.size(); ++i) {
    // The marker may stand anywhere in the line, so whatever a logger puts in front of it is cut
    // off too.
    size_t at = lines[i].find(kCheckerVerdictLine);
    if (at != std::string::npos) {
      verdicts.push_back(lines[i].substr(at + std::string_view(kCheckerVerdictLine).size()));
    }
  }
  return verdicts;
}

std::optional<std::string> VerdictFor(const std::vector<std::string>& verdicts,
                                      const std::string& name, uint64_t size, bool in_cache) {
  // For "a.txt", 5 and false this gives `"a.txt", 5 bytes, in cache no, confirmation `. It has to
  // match the checker's wording character by character, or the lookup finds nothing.
  const std::string prefix = "\"" + name + "\", " + std::to_string(size) + " bytes, in cache " +
                             (in_cache ? "yes" : "no") + ", confirmation ";
  // Searched backwards, so a later verdict wins over an earlier one with the same prefix.
  for (auto line = verdicts.rbegin(); line != verdicts.rend(); ++line) {
    if (line->compare(0, prefix.size(), prefix) != 0) {
      continue;
    }
    // Starting after the prefix keeps a ": " inside the object's name from being taken for the
    // separator.
    size_t colon = line->find(": ", prefix.size());
    if (colon != std::string::npos) {
      return line->substr(colon + 2);
    }
  }
  return std::nullopt;
}

std::vector<std::string> LeftWithoutStore(const PassEvidence& evidence) {
  std::vector<std::string> left;
  for (const CacheEntry& entry : evidence.before) {
    if (!FindCacheEntry(evidence.after, entry.md5) &&
        evidence.complete_before.count(entry.md5) == 0) {
      left.push_back(entry.md5);
    }
  }
  return left;
}

std::vector<PassOutcome> ClassifyPass(const PassEvidence& evidence) {
  std::vector<PassOutcome> outcomes;
  for (const CacheEntry& entry : evidence.before) {
    PassOutcome outcome{entry, "", ""};
    std::optional<std::string> verdict =
        VerdictFor(evidence.verdicts, entry.info, entry.size, true);
    std::optional<CacheEntry> now = FindCacheEntry(evidence.after, entry.md5);
    // Presence in the catalog is tested first: an object still cached is offered or kept, whatever
    // the store holds.
    if (now) {
      if (Contains(evidence.offered, entry.md5)) {
        outcome.outcome = "offered";
        outcome.reason = "waits for the user's confirmation";
      } else {
        outcome.outcome = "kept";
        // rfind at position 0 is a starts-with test. A "proceed" verdict does not explain why the
        // object stayed, so it falls through to the other reasons.
        if (verdict && verdict->rfind("hold", 0) == 0) {
          outcome.reason = *verdict;
        } else if (now->state != "automatic") {
          outcome.reason = "waits for the user's confirmation";
        } else if (evidence.membership_skipped) {
          outcome.reason = "the user does not take part in VYN (member = false)";
        } else {
          outcome.reason = "the service did not ask for it";
        }
      }
    } else if (evidence.complete_before.count(entry.md5) != 0) {
      // Tested before complete_after, because a digest that was complete all along can be in both
      // sets and would otherwise count as uploaded.
      outcome.outcome = "held_by_service";
      outcome.reason = "the service holds it already; the cached copy was deleted";
    } else if (evidence.complete_after.count(entry.md5) != 0) {
      outcome.outcome = "uploaded";
    } else {
      outcome.outcome = "dropped";
      if (verdict && verdict->rfind("drop", 0) == 0) {
        outcome.reason = *verdict;
      } else if (Contains(evidence.withdrawn, entry.md5)) {
        outcome.reason = "withdrawn from the user's side";
      } else {
        outcome.reason = "left the cache without reaching the service's store";
      }
    }
    outcomes.push_back(std::move(outcome));
  }
  return outcomes;
}

}  // namespace vynhost
