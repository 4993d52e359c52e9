/*
 * Checks the classification of a pass on hand-written evidence, without a module, a cache or a
 * service. The first test gives each object a different combination of catalog, events, verdicts
 * and store contents and compares the results in catalog order; the others cover the membership
 * reason and the matching of verdict lines.
 */
#include "tools/vynhost/cache_pass.h"

#include <gtest/gtest.h>

namespace vynhost {
namespace {

// The size 12 has to agree with the "12 bytes" in the verdict strings below, or VerdictFor would
// not match them.
CacheEntry Entry(const std::string& md5, const std::string& info, const std::string& state) {
  return {md5, 12, 0, info, state};
}

TEST(CachePassTest, EachObjectsFateFollowsFromCatalogEventsVerdictsAndStore) {
  PassEvidence evidence;
  evidence.before = {Entry("aa", "up.txt", "automatic"),   Entry("bb", "known.txt", "automatic"),
                     Entry("cc", "ask.txt", "waiting"),    Entry("dd", "held.txt", "automatic"),
                     Entry("ee", "gone.tmp", "automatic"), Entry("ff", "idle.txt", "automatic"),
                     Entry("gg", "lost.txt", "automatic")};
  evidence.after = {Entry("cc", "ask.txt", "offered"), Entry("dd", "held.txt", "automatic"),
                    Entry("ff", "idle.txt", "automatic")};
  evidence.offered = {"cc"};
  // "gone.tmp" has two verdicts: the "in cache no" one is passed over, because ClassifyPass asks
  // about cached objects. The "proceed" for "lost.txt" is no drop, so that object gets the general
  // reason.
  evidence.verdicts = {
      "\"held.txt\", 12 bytes, in cache yes, confirmation no: hold by p2p_rule.2",
      "\"gone.tmp\", 12 bytes, in cache no, confirmation no: proceed by p2p_default",
      "\"gone.tmp\", 12 bytes, in cache yes, confirmation no: drop by p2p_rule.7",
      "\"lost.txt\", 12 bytes, in cache yes, confirmation no: proceed by p2p_default"};
  // "bb" is in both sets, which shows that being complete beforehand takes precedence over being
  // uploaded.
  evidence.complete_before = {"bb"};
  evidence.complete_after = {"aa", "bb"};

  std::vector<PassOutcome> outcomes = ClassifyPass(evidence);
  struct Expected {
    const char* md5;
    const char* outcome;
    const char* reason;
  };
  const Expected expected[] = {
      {"aa", "uploaded", ""},
      {"bb", "held_by_service", "the service holds it already; the cached copy was deleted"},
      {"cc", "offered", "waits for the user's confirmation"},
      {"dd", "kept", "hold by p2p_rule.2"},
      {"ee", "dropped", "drop by p2p_rule.7"},
      {"ff", "kept", "the service did not ask for it"},
      {"gg", "dropped", "left the cache without reaching the service's store"},
  };
  // Stops the test on a wrong count, since the loop indexes `expected` by the position in
  // `outcomes`.
  ASSERT_EQ(outcomes.size(), std::size(expected));
  for (size_t i = 0; i < outcomes.size(); ++i) {
    SCOPED_TRACE(expected[i].md5);
    EXPECT_EQ(outcomes[i].entry.md5, expected[i].md5);
    EXPECT_EQ(outcomes[i].outcome, expected[i].outcome);
    EXPECT_EQ(outcomes[i].reason, expected[i].reason);
  }
  // "bb" also left the cache but was complete before. "aa" is listed although it was uploaded,
  // because the store's later contents are not consulted.
  EXPECT_EQ(LeftWithoutStore(evidence), (std::vector<std::string>{"aa", "ee", "gg"}));
}

TEST(CachePassTest, AnObjectKeptBecauseTheUserIsNoMemberSaysSo) {
  PassEvidence evidence;
  evidence.before = {Entry("aa", "a.txt", "automatic")};
  evidence.after = evidence.before;
  // This reason is reached only because the object is "automatic", was not offered and has no hold
  // verdict.
  evidence.membership_skipped = true;
  std::vector<PassOutcome> outcomes = ClassifyPass(evidence);
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].outcome, "kept");
  EXPECT_NE(outcomes[0].reason.find("member = false"), std::string::npos);
  EXPECT_TRUE(LeftWithoutStore(evidence).empty());
}

TEST(CachePassTest, AVerdictIsFoundByNameSizeAndWhereItWasAsked) {
  const std::vector<std::string> verdicts = {
      "\"a.txt\", 5 bytes, in cache no, confirmation no: drop by p2p_rule.1",
      "\"a.txt\", 5 bytes, in cache no, confirmation yes: proceed by p2p_default",
      "\"a.txt: b\", 5 bytes, in cache yes, confirmation no: hold by p2p_rule.4"};
  // Both of the first two lines match here, and the last one decides.
  EXPECT_EQ(VerdictFor(verdicts, "a.txt", 5, false), "proceed by p2p_default");
  // The name itself contains ": ", so a search from the start of the line would cut in the wrong
  // place.
  EXPECT_EQ(VerdictFor(verdicts, "a.txt: b", 5, true), "hold by p2p_rule.4");
  EXPECT_EQ(VerdictFor(verdicts, "a.txt", 5, true), std::nullopt);
  EXPECT_EQ(VerdictFor(verdicts, "a.txt", 6, false), std::nullopt);
  // The closing quote in the prefix keeps a shorter name from matching a longer one.
  EXPECT_EQ(VerdictFor(verdicts, "a.tx", 5, false), std::nullopt);
}

}  // namespace
}  // namespace vynhost
