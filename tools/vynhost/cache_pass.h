// What one upload pass of the P2P file storage did to each cached object, worked out from what
// can be seen of it: the catalog before and after the pass, the ask-user events of the pass, the
// host send checker's verdicts and what the service's P2P store holds before and after.
#ifndef TOOLS_VYNHOST_CACHE_PASS_H_
#define TOOLS_VYNHOST_CACHE_PASS_H_

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/vynhost/cache_catalog.h"

namespace vynhost {

// How the host's P2P send checker's verdict lines begin.
inline constexpr char kCheckerVerdictLine[] = "HostP2PSendChecker: ";

// The verdicts of the checker's lines among `lines` from index `from` on, each the text after
// kCheckerVerdictLine ("\"notes.txt\", 12 bytes, in cache no, confirmation no: drop by
// p2p_rule.10").
std::vector<std::string> VerdictLines(const std::vector<std::string>& lines, size_t from);

// What was seen of one pass.
struct PassEvidence {
  std::vector<CacheEntry> before;
  std::vector<CacheEntry> after;
  // Digests of OnObjectAdded and OnObjectRemoved during the pass.
  std::vector<std::string> offered;
  std::vector<std::string> withdrawn;
  // The send checker's verdict lines of the pass (P2PRun::VerdictsSince).
  std::vector<std::string> verdicts;
  // Digests of the files the store held complete before the pass, and after it.
  std::set<std::string> complete_before;
  std::set<std::string> complete_after;
  // The module skipped offers or uploads: the user does not take part in VYN.
  bool membership_skipped = false;
};

// One object's fate.
struct PassOutcome {
  CacheEntry entry;
  // "uploaded": left the cache, the store now holds it complete; "held_by_service": left the
  // cache, the store held it complete already; "offered": announced to the user's side;
  // "kept": still cached; "dropped": left the cache without reaching the store.
  std::string outcome;
  // The verdict that decided it ("drop by p2p_rule.10"), or another reason; may be empty.
  std::string reason;
};

// The fate of every object of `evidence.before`, in catalog order.
std::vector<PassOutcome> ClassifyPass(const PassEvidence& evidence);

// Digests of the objects of `before` that left the cache by `after` and that the store did not
// hold complete before the pass: the ones an upload may still be arriving for.
std::vector<std::string> LeftWithoutStore(const PassEvidence& evidence);

// The verdict ("drop by p2p_rule.10") of the last of `verdicts` about the object named `name` of
// `size` bytes, asked about in the cache (`in_cache`) or while being stored.
std::optional<std::string> VerdictFor(const std::vector<std::string>& verdicts,
                                      const std::string& name, uint64_t size, bool in_cache);

}  // namespace vynhost

#endif  // TOOLS_VYNHOST_CACHE_PASS_H_
