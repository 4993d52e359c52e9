/*
 * Checks the trace line parsers against sample lines in their different forms: with and without a
 * name, with separators inside the reason, and with keys or ids that only start alike. The lines
 * are written out in full instead of being built from the header's constants, so a changed
 * constant makes the tests fail.
 */
#include "tools/vynhost/drop_reasons.h"

#include <gtest/gtest.h>

namespace vynhost {
namespace {

TEST(DropReasonsTest, ReadsTheReasonOfEachLineForm) {
  // Text before the phrase shows that a match need not begin at the start of the line.
  constexpr char kPrefix[] = "vynhlp\t[send_checker.cpp:201] ";
  // The name has parentheses of its own; it matches because the caller's name is compared as a
  // whole.
  EXPECT_EQ(PolicyRefusalReason(std::string(kPrefix) +
                                    "No need to send statistic: DemoFeature (Feature use "
                                    "(sampled)), reason: ProbabilityCheck failed",
                                "DemoFeature", "Feature use (sampled)"),
            "ProbabilityCheck failed");
  // No settings entry: no name, no comma.
  EXPECT_EQ(PolicyRefusalReason(std::string(kPrefix) +
                                    "No need to send statistic: Gone reason: No record in "
                                    "vyn_helper.xml for statistics",
                                "Gone", ""),
            "No record in vyn_helper.xml for statistics");
  // A reason that itself contains the separator stays whole.
  EXPECT_EQ(PolicyRefusalReason("No need to send statistic: A (n), reason: Exception in "
                                "PreSendCheck: x, reason: y",
                                "A", "n"),
            "Exception in PreSendCheck: x, reason: y");
  // Another statistic whose key starts like this one is not this one's line.
  EXPECT_EQ(PolicyRefusalReason("No need to send statistic: AB (n), reason: r", "A", "n"),
            std::nullopt);
  // A consent line holds "Need" with a capital letter, so the case-sensitive search for the
  // refusal phrase does not find it.
  EXPECT_EQ(PolicyRefusalReason("Need to send statistic: A (n)", "A", "n"), std::nullopt);

  // 0x5D7E0A06 is 1568541190 in decimal, the form in which the line carries the id.
  EXPECT_EQ(SenderDropReason("vynhlp\t[vyn_stat_sender.cpp:196] Can not send statistic id = "
                             "1568541190. User is not a member of VYN",
                             0x5D7E0A06),
            "User is not a member of VYN");
  // The id in this line starts with the ten digits searched for, but a further 0 follows where the
  // prefix needs a full stop and a space.
  EXPECT_EQ(SenderDropReason("Can not send statistic id = 15685411900. x", 1568541190),
            std::nullopt);
}

// The reason runs from the failure phrase to the last result part, and both ends must be present.
TEST(DropReasonsTest, ReadsWhyTheCloudClientsRequestFailed) {
  EXPECT_EQ(RequestFailureReason("vynclnt\tRequest to service S failed: HTTP status 400: the "
                                 "service holds no private key with id 7; result 0x8000004c"),
            "HTTP status 400: the service holds no private key with id 7");
  // A reason that itself contains "; result " stays whole.
  EXPECT_EQ(RequestFailureReason("vynclnt\tRequest to service S failed: a; result b; result 0x1"),
            "a; result b");
  // The request beginning matches, but there is no failure phrase after it.
  EXPECT_EQ(RequestFailureReason("vynclnt\tRequest to service S answered 200, result 0"),
            std::nullopt);
  // Both the failure phrase and the result part are there; only the cloud client's beginning is
  // absent, which alone must rule the line out.
  EXPECT_EQ(RequestFailureReason("vynhlp\tsomething failed: x; result 1"), std::nullopt);
}

// An empty expected name covers three situations that the parser does not tell apart: a line
// without a name, a line with an empty name and a line that does not match.
TEST(DropReasonsTest, ReadsTheNameOfEachDecisionLineForm) {
  struct Case {
    std::string_view line;
    std::string_view key;
    std::string_view name;
  };
  const Case cases[] = {
      {"vynhlp\t[send_checker.cpp:187] Need to send statistic: Known (Known one)", "Known",
       "Known one"},
      {"No need to send statistic: Half (half (b)), reason: ProbabilityCheck failed", "Half",
       "half (b)"},
      // No settings entry: the line carries no name.
      {"No need to send statistic: Gone reason: No record in vyn_helper.xml for statistics", "Gone",
       ""},
      {"Need to send statistic: Empty ()", "Empty", ""},
      // Another statistic whose key starts like this one is not this one's line.
      {"Need to send statistic: AB (n)", "A", ""},
      {"No need to send statistic: AB (n), reason: r", "A", ""},
      {"Need to send statistic: A (cut", "A", ""},
      {"Can not construct SendChecker: x", "A", ""},
  };
  for (const Case& c : cases) {
    // Streaming the line into the assertion shows which row of the table failed.
    EXPECT_EQ(PolicyDecisionName(c.line, c.key), c.name) << c.line;
  }
}

}  // namespace
}  // namespace vynhost
