// `vynhost policy` as a user meets it: decisions with their reasons, counters kept between
// runs, the settings listed, and clear errors.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "tests/e2e/process_runner.h"
#include "tests/support/common/temp_dir.h"

namespace vyn_e2e {
namespace {

constexpr char kSettings[] =
    "<StatisticSettings><items>"
    "<item><id>Half</id><probability>50</probability><checkVyn>false</checkVyn>"
    "<name>Half of them</name></item>"
    "<item><id>Never</id><name>never sent</name></item>"
    "<item><id>Crash</id><probability>100</probability><streamId>crashes</streamId></item>"
    "</items><streamItems>"
    "<item><id>crashes</id><sizeLimit>64</sizeLimit><overflowPolicy>1</overflowPolicy>"
    "<service>S</service></item>"
    "</streamItems></StatisticSettings>";

class PolicyCliTest : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(data_.NarrowPath("vyn_helper.xml")) << kSettings; }
  // Runs `vynhost policy --data <data> <arguments>` with the trace at level 0.
  ProcessResult Policy(const std::string& arguments) {
    return RunCommand("VYNHOST_TRACE_LEVEL=0 " + CliWithModule() + " policy --data " +
                      ShellQuote(data_.path()) + " " + arguments);
  }

  vyn_test::TempDir data_;
};

TEST_F(PolicyCliTest, TheDecisionShowsItsReasonAndTheCountersCarryOverToTheNextRun) {
  // The generator of a fresh statistic draws 41 and then 67: below 50 once, then not.
  ProcessResult first = Policy("Half");
  ASSERT_EQ(first.exit_code, 0) << first.output;
  EXPECT_EQ(first.output, "Statistic: Half\nDecision:  send (rcOk)\nName:      Half of them\n");
  ProcessResult second = Policy("--json Half");
  ASSERT_EQ(second.exit_code, 0) << second.output;
  EXPECT_EQ(second.output,
            "{\"statistic\":\"Half\",\"send\":false,\"result\":1,\"name\":\"Half of them\","
            "\"reason\":\"ProbabilityCheck failed\"}\n");

  ProcessResult never = Policy("Never");
  EXPECT_EQ(never.output,
            "Statistic: Never\nDecision:  do not send (rcFalse)\nName:      never sent\n"
            "Reason:    ProbabilityCheck failed\n");
  ProcessResult unknown = Policy("half");
  EXPECT_EQ(unknown.output,
            "Statistic: half\nDecision:  do not send (rcFalse)\n"
            "Reason:    No record in vyn_helper.xml for statistics\n");
}

TEST_F(PolicyCliTest, ListShowsTheStatisticsAndStreamsOfThePackedFileFirst) {
  ProcessResult plain = Policy("--list");
  ASSERT_EQ(plain.exit_code, 0) << plain.output;
  for (const char* fragment :
       {"Statistics (3)", "Half of them", "Never", "crashes", "Streams (1)"}) {
    EXPECT_NE(plain.output.find(fragment), std::string::npos) << fragment << "\n" << plain.output;
  }

  std::ofstream(data_.NarrowPath("packed.xml"))
      << "<StatisticSettings><items><item><id>Packed</id></item></items></StatisticSettings>";
  ASSERT_EQ(RunCommand("gzip -c " + ShellQuote(data_.NarrowPath("packed.xml")) + " > " +
                       ShellQuote(data_.NarrowPath("vyn_helper.xms")))
                .exit_code,
            0);
  ProcessResult packed = Policy("--list --json");
  ASSERT_EQ(packed.exit_code, 0) << packed.output;
  EXPECT_NE(
      packed.output.find("{\"statistics\":[{\"id\":\"Packed\",\"name\":\"\",\"probability\":0,"),
      std::string::npos)
      << packed.output;
  EXPECT_NE(packed.output.find("\"streams\":[]"), std::string::npos) << packed.output;
}

TEST_F(PolicyCliTest, BadInputGivesClearErrorsAndExitCodes) {
  std::remove(data_.NarrowPath("vyn_helper.xml").c_str());
  ProcessResult missing = Policy("Half");
  EXPECT_EQ(missing.exit_code, 1);
  const std::string neither = "no settings file of the send policy in " + data_.path() +
                              ": neither " + data_.path() + "/vyn_helper.xms nor " + data_.path() +
                              "/vyn_helper.xml exists";
  EXPECT_NE(missing.output.find(neither), std::string::npos) << missing.output;
  ProcessResult unlisted = Policy("--list");
  EXPECT_EQ(unlisted.exit_code, 1);
  EXPECT_NE(unlisted.output.find(neither), std::string::npos) << unlisted.output;
  // A file that is there but holds no settings: the module's reason, and the file it read.
  std::ofstream(data_.NarrowPath("vyn_helper.xml")) << "not XML";
  ProcessResult unread = Policy("Half");
  EXPECT_EQ(unread.exit_code, 1);
  EXPECT_NE(unread.output.find("cannot create the send policy over " + data_.path() +
                               "/vyn_helper.xml (result 8000004b): cannot deserialize settings"),
            std::string::npos)
      << unread.output;
  ProcessResult unlisted_unread = Policy("--list");
  EXPECT_EQ(unlisted_unread.exit_code, 1);
  EXPECT_NE(unlisted_unread.output.find("cannot read the settings file " + data_.path() +
                                        "/vyn_helper.xml"),
            std::string::npos)
      << unlisted_unread.output;
  std::remove(data_.NarrowPath("vyn_helper.xml").c_str());

  EXPECT_EQ(Policy("").exit_code, 2);
  EXPECT_EQ(Policy("--list Half").exit_code, 2);
  EXPECT_EQ(RunCommand(CliCommand() + " policy Half").exit_code, 2);
  EXPECT_EQ(RunCommand(CliCommand() + " policy --data /nonexistent/folder Half").exit_code, 2);
}

// A FIFO in place of a file the policy reads (a plain, packed or persistent-storage file) would
// block the reader for ever while it holds the data root's named lock: it is refused at once.
// (`timeout` only guards the test; a run that hangs exits 124.)
TEST_F(PolicyCliTest, AFifoInPlaceOfAFileIsRefusedInsteadOfWaitedFor) {
  struct Case {
    const char* file;
    bool plain_kept;  // the plain settings file stays beside the FIFO
    int exit_code;
    const char* output;
  };
  const Case cases[] = {
      {"vyn_helper.xml", false, 1, "vyn_helper.xml: not a regular file"},
      {"vyn_helper.xms", true, 1, "vyn_helper.xms: not a regular file"},
      {"persistent_storage.xml", true, 1,
       "/persistent_storage.xml: Not supported (result 0x80000042)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    vyn_test::TempDir data;
    if (c.plain_kept) {
      std::ofstream(data.NarrowPath("vyn_helper.xml")) << kSettings;
    }
    ASSERT_EQ(mkfifo(data.NarrowPath(c.file).c_str(), 0600), 0);
    ProcessResult result = RunCommand("VYNHOST_TRACE_LEVEL=0 timeout 60 " + CliWithModule() +
                                      " policy --data " + ShellQuote(data.path()) + " Half");
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    EXPECT_NE(result.output.find(c.output), std::string::npos) << result.output;
  }
}

}  // namespace
}  // namespace vyn_e2e
