// The host's settings as a user sets them (settings file and VYNHOST_* overrides, or a CLI flag)
// reach the cloud client and the module: each switch through `vynhost send`, `vynhost queue
// --drain` and `vynhost policy`, against a reference service on a loopback port of the test's
// own, whose database shows what arrived.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "service/vynd_service.h"
#include "tests/e2e/process_runner.h"
#include "tests/support/common/temp_dir.h"

namespace vyn_e2e {
namespace {

// A loopback port where nothing listens.
const std::string kDownUrl = "http://127.0.0.1:1/";
// The statistic id of `send --text` records.
constexpr uint32_t kNoteStatId = 0x5D7E0A07;

// One direct statistic and one of the persistent stream "Crashes", whose records are sent only
// with membership.
constexpr char kSettings[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<StatisticSettings>
  <items>
    <item><id>Direct</id><probability>100</probability></item>
    <item><id>Crash</id><probability>100</probability><streamId>Crashes</streamId></item>
  </items>
  <streamItems>
    <item><id>Crashes</id><sizeLimit>64</sizeLimit><service>S</service><checkVyn>true</checkVyn></item>
  </streamItems>
</StatisticSettings>
)";

// Gives each test a running service and two temporary directories: dir_ holds the service's
// database, data_ is the data root handed to the CLI. Every Cli call is a process of its own, so
// one command affects the next only through data_ or through the rows the service has stored.
class SettingsCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vynd::ServiceConfig config;
    config.database_path = dir_.NarrowPath("vynd.db");
    service_ = vynd::Service::Start(config, {});
    url_ = service_->base_url();
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before a CLI process can read it.
    std::ofstream(data_.NarrowPath("vyn_helper.xml")) << kSettings;
  }

  // Runs the CLI with `environment` (assignments for the shell) and no trace.
  ProcessResult Cli(const std::string& environment, const std::string& arguments) {
    // The assignments stand in front of the command, so the shell sets them for that one process.
    // They are pasted in unquoted, which lets one string carry several; a path among them has to
    // go through ShellQuote first.
    return RunCommand("VYNHOST_TRACE_LEVEL=0 " + environment + " " + CliWithModule() + " " +
                      arguments);
  }
  // The JSON document on the first line of the output.
  static nlohmann::json Json(const ProcessResult& result) {
    // Standard error is merged into the output, so text printed ahead of the document would be
    // parsed too and make parse throw. Without a newline, find gives npos and substr takes the
    // whole output.
    return nlohmann::json::parse(result.output.substr(0, result.output.find('\n')));
  }
  // What the test's service stored.
  std::vector<vynd::StoredStatistic> Rows() const { return service_->List({}); }
  std::string Data() const { return ShellQuote(data_.path()); }

  // Declared before service_, so it is destroyed after it: the service is gone before the
  // directory of its database is removed.
  vyn_test::TempDir dir_;
  vyn_test::TempDir data_;
  std::unique_ptr<vynd::Service> service_;
  std::string url_;
};

// All cases share one service whose rows pile up, so each case compares the count before and after
// its own send.
TEST_F(SettingsCliTest, EachCheckOfTheSettingsDecidesWhetherSendReachesTheService) {
  struct Case {
    std::string environment;
    std::string outcome;
    std::string reason;
    // Rows this case adds, not the total stored.
    size_t rows;
  };
  const Case cases[] = {
      {"", "sent", "", 1},
      {"VYNHOST_MEMBER=false", "dropped", "User is not a member of VYN", 0},
      {"VYNHOST_PERMITTED=no", "dropped", "Statistics disabled by product", 0},
      // The status check and the execution mode hold back the queue sender only.
      {"VYNHOST_STATUS_OK=0 VYNHOST_SENDING_ALLOWED=off", "sent", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    size_t before = Rows().size();
    ProcessResult send =
        Cli("VYNHOST_SERVICE_URL=" + url_ + " " + c.environment, "send Probe --text hello --json");
    // A record dropped by the policy is reported through exit code 1, although the command itself
    // ran and still prints its JSON answer.
    EXPECT_EQ(send.exit_code, c.outcome == "sent" ? 0 : 1) << send.output;
    nlohmann::json answer = Json(send);
    EXPECT_EQ(answer.at("outcome").get<std::string>(), c.outcome);
    EXPECT_EQ(answer.at("reason").get<std::string>(), c.reason);
    // The cases with a reason are the dropped ones, so the expected dropped_by follows from the
    // reason: empty when sent, "policy" otherwise.
    EXPECT_EQ(answer.at("dropped_by").get<std::string>(), c.reason.empty() ? "" : "policy");
    EXPECT_EQ(answer.at("service_url").get<std::string>(), url_);
    EXPECT_EQ(Rows().size() - before, c.rows);
  }
  std::vector<vynd::StoredStatistic> rows = Rows();
  // The cases add 1 + 0 + 0 + 1 rows. The assertion ends the test on a wrong count, before rows[0]
  // is read.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].stat_id, kNoteStatId);
  // A record sent directly has kind 0; the drain test below expects 66 for records that went
  // through a queue.
  EXPECT_EQ(rows[0].kind, 0u);
}

// Checks both where the URL may come from and which source wins: the flag over the environment,
// and the environment over the file. The remaining cases check how a URL or a key that cannot be
// used is reported.
TEST_F(SettingsCliTest, TheServiceUrlOfFileEnvironmentOrFlagIsTheOneReached) {
  std::string settings = dir_.NarrowPath("host.conf");
  std::ofstream(settings) << "service_url = " << url_ << "\nmember = yes\n";
  struct Case {
    std::string environment;
    std::string flags;
    int exit_code;
    std::string message;
    size_t rows;
  };
  // Precedence shows only where the sources disagree. In the third case the environment names the
  // dead port and the flag the live service, so delivery proves the flag won; in the fourth the
  // file names the live service and the environment the dead port, so the failure proves the
  // environment won. The same https URL exits with 2 when it comes from the flag and with 1 when
  // it comes from the environment.
  const Case cases[] = {
      {"VYNHOST_CONFIG=" + ShellQuote(settings), "", 0, "sent to " + url_, 1},
      {"VYNHOST_SERVICE_URL=" + url_, "", 0, "sent to " + url_, 1},
      {"VYNHOST_SERVICE_URL=" + kDownUrl, "--service-url " + url_, 0, "sent to " + url_, 1},
      {"VYNHOST_CONFIG=" + ShellQuote(settings) + " VYNHOST_SERVICE_URL=" + kDownUrl, "", 1,
       "not delivered: the service at " + kDownUrl +
           " did not take it (result 0x80000063: the service cannot be reached or is not ready)",
       0},
      {"", "--service-url https://127.0.0.1:8443/", 2,
       "vynhost send: option --service-url: service_url: cloud client base URL "
       "\"https://127.0.0.1:8443/\": https:// is not supported: the reference cloud client speaks "
       "plain HTTP only (no TLS); use http://",
       0},
      {"VYNHOST_SERVICE_URL=https://127.0.0.1:8443/", "", 1,
       "vynhost send: environment variable VYNHOST_SERVICE_URL: service_url: cloud client base URL "
       "\"https://127.0.0.1:8443/\": https:// is not supported",
       0},
      {"", "--public-key " + ShellQuote(settings), 2,
       "public_key_path: is set while service_url is empty", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment + " " + c.flags);
    size_t before = Rows().size();
    ProcessResult send = Cli(c.environment, "send Probe --text hello " + c.flags);
    EXPECT_EQ(send.exit_code, c.exit_code) << send.output;
    // The expected text is only a part of the output, so wording around it may change without
    // breaking the case.
    EXPECT_NE(send.output.find(c.message), std::string::npos) << send.output;
    // A case that fails must also leave the service untouched, hence 0 rows for it.
    EXPECT_EQ(Rows().size() - before, c.rows);
  }
}

// Runs in three stages over one data root: two sends fill the queue, three drains are held back by
// a setting, and a last drain delivers. The order matters, because the held drains can only prove
// that nothing was lost while both records are still waiting.
TEST_F(SettingsCliTest, QueuedRecordsStayWhileHeldBackAndTheDrainDeliversThemOnceAllowed) {
  // The service is down while the record is handed over: it waits in the queue.
  ProcessResult send = Cli(
      "", "send Crash --text 'it broke' --json --service-url " + kDownUrl + " --data " + Data());
  // Being queued counts as success: the exit code is 0 with the service down, whereas the direct
  // statistic Probe exits with 1 in the test above.
  ASSERT_EQ(send.exit_code, 0) << send.output;
  EXPECT_EQ(Json(send).at("outcome").get<std::string>(), "queued");
  ProcessResult text =
      Cli("", "send Crash --text again --service-url " + kDownUrl + " --data " + Data());
  ASSERT_EQ(text.exit_code, 0) << text.output;
  // The hint has to name the same data root and service URL as the send, so that the command it
  // quotes drains this very queue.
  EXPECT_NE(text.output.find("nothing more is sent until `vynhost queue --drain --data " +
                             data_.path() + " --service-url " + kDownUrl + "` sends it"),
            std::string::npos)
      << text.output;

  struct Case {
    std::string environment;
    std::string held_by;
  };
  // Each case changes one setting while the drain is given the live url_, so the setting alone can
  // explain why nothing is sent. The membership case relies on checkVyn being true for the stream
  // Crashes in kSettings.
  const Case holds[] = {
      {"VYNHOST_STATUS_OK=false",
       "status_ok = false: the status check lets the queue sender "
       "send nothing"},
      {"VYNHOST_SENDING_ALLOWED=false",
       "sending_allowed = false: the execution mode lets the "
       "queue sender send nothing"},
      {"VYNHOST_MEMBER=false", "member = false, and the stream takes part only with membership"},
  };
  for (const Case& c : holds) {
    SCOPED_TRACE(c.environment);
    ProcessResult drain =
        Cli(c.environment, "queue --drain --json --data " + Data() + " --service-url " + url_);
    // Exit code 3 means the drain ended with records left; "end" tells a hold from a time-out,
    // which exits with 3 as well.
    EXPECT_EQ(drain.exit_code, 3) << drain.output;
    nlohmann::json report = Json(drain);
    EXPECT_EQ(report.at("end").get<std::string>(), "held");
    EXPECT_GE(report.at("cycles").get<int64_t>(), 1) << "a send cycle ran";
    // Both records from the start are still there after every held drain, so the count stays 2
    // from case to case.
    EXPECT_EQ(report.at("items").get<int64_t>(), 2);
    EXPECT_EQ(report.at("sent").get<int64_t>(), 0);
    EXPECT_EQ(report.at("last_failure").get<std::string>(), "") << "no request went out";
    // Both records belong to the stream Crashes and share one queue. The assertion also guards the
    // [0] below.
    ASSERT_EQ(report.at("queues").size(), 1u);
    EXPECT_NE(report.at("queues")[0].at("held_by").get<std::string>().find(c.held_by),
              std::string::npos)
        << drain.output;
    EXPECT_TRUE(Rows().empty());
  }

  // No switch is turned off this time, and the URL comes from the environment instead of the flag,
  // so the drain is checked with both sources.
  ProcessResult drain = Cli("VYNHOST_SERVICE_URL=" + url_, "queue --drain --data " + Data());
  ASSERT_EQ(drain.exit_code, 0) << drain.output;
  EXPECT_NE(drain.output.find("Sent 2 records to " + url_), std::string::npos) << drain.output;
  EXPECT_NE(drain.output.find("every queue is empty"), std::string::npos) << drain.output;
  std::vector<vynd::StoredStatistic> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  for (const vynd::StoredStatistic& row : rows) {
    EXPECT_EQ(row.kind, 66u) << "a record of a persistent queue";
    EXPECT_EQ(row.stat_id, kNoteStatId);
  }
  // A new process reads the state back from the data root: the emptied queue is still listed, so
  // there are 0 items but 1 queue.
  nlohmann::json listing = Json(Cli("", "queue --json --data " + Data()));
  EXPECT_EQ(listing.at("items").get<int64_t>(), 0);
  EXPECT_EQ(listing.at("queues").size(), 1u) << "the drain's own queue is gone";
}

// Every case is a usage error with exit code 2, and none may touch the record queued first.
TEST_F(SettingsCliTest, TheDrainNeedsAServiceAndNamesWhatIsWrong) {
  // A persistent record is accepted even when no service is configured at all; it gives the
  // refused drains below something they could lose.
  ASSERT_EQ(Cli("", "send Crash --text x --data " + Data()).exit_code, 0);
  struct Case {
    std::string environment;
    std::string arguments;
    int exit_code;
    std::string message;
  };
  // The third case names no service either, yet the message expected is the one about the
  // conflicting options, so that conflict is what must be reported.
  const Case cases[] = {
      {"", "queue --drain --data " + Data(), 2,
       "no service to send to: set service_url (VYNHOST_SERVICE_URL) or give --service-url"},
      {"", "queue --drain --data " + Data() + " --service-url https://127.0.0.1/", 2,
       "option --service-url: service_url: cloud client base URL \"https://127.0.0.1/\": https:// "
       "is not supported"},
      {"", "queue --drain --items --data " + Data(), 2, "--items excludes --drain"},
      {"", "queue --timeout 5 --data " + Data(), 2, "--timeout requires --drain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    ProcessResult result = Cli(c.environment, c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  }
  EXPECT_EQ(Json(Cli("", "queue --json --data " + Data())).at("items").get<int64_t>(), 1)
      << "nothing was taken out of the queue";
}

// A record the service refuses stays queued, and the drain says why the requests failed.
TEST_F(SettingsCliTest, ADrainThatLeavesRecordsNamesWhyTheLastFailedRequestFailed) {
  vynd::ServiceConfig config;
  config.database_path = dir_.NarrowPath("small.db");
  // The text sent below has 400 characters, so the request body exceeds 200 bytes whatever else it
  // carries, and every attempt is refused.
  config.max_body_bytes = 200;
  std::unique_ptr<vynd::Service> small = vynd::Service::Start(config, {});
  // The send goes to the dead port, so the record is queued and the small service first meets it
  // during the drain.
  ASSERT_EQ(Cli("", "send Crash --text " + std::string(400, 'x') + " --service-url " + kDownUrl +
                        " --data " + Data())
                .exit_code,
            0);
  // The time-out leaves room for a first send cycle on a loaded machine.
  const std::string drain =
      "queue --drain --timeout 4 --data " + Data() + " --service-url " + small->base_url();
  ProcessResult json = Cli("", drain + " --json");
  EXPECT_EQ(json.exit_code, 3) << json.output;
  nlohmann::json report = Json(json);
  // Unlike a hold, requests did go out here and failed, so the drain keeps its record until the
  // time-out ends it.
  EXPECT_EQ(report.at("end").get<std::string>(), "timeout");
  EXPECT_EQ(report.at("items").get<int64_t>(), 1);
  // The 200 repeats max_body_bytes above; change the two together.
  const std::string refusal = "HTTP status 413: the request body is larger than 200 bytes";
  EXPECT_EQ(report.at("last_failure").get<std::string>(), refusal);

  // The first drain left the record in the queue, so a second one runs into the same refusal and
  // shows it in the text form.
  ProcessResult text = Cli("", drain);
  EXPECT_EQ(text.exit_code, 3) << text.output;
  // The newlines at both ends require the sentence to stand on a line of its own.
  EXPECT_NE(text.output.find("\nThe last request that failed: " + refusal + ".\n"),
            std::string::npos)
      << text.output;
}

// The command only reports a decision, so it exits with 0 for a refusal too, where send exits with
// 1. The reasons are the same strings send gives.
TEST_F(SettingsCliTest, ThePolicyDecisionAsksTheMembershipAndPermissionOfTheSettings) {
  struct Case {
    std::string environment;
    std::string expected;
  };
  const Case cases[] = {
      {"", "\"send\":true"},
      {"VYNHOST_MEMBER=false", "\"reason\":\"User is not a member of VYN\""},
      {"VYNHOST_PERMITTED=false", "\"reason\":\"Statistics disabled by product\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    ProcessResult policy = Cli(c.environment, "policy --json --data " + Data() + " Direct");
    EXPECT_EQ(policy.exit_code, 0) << policy.output;
    // Compares raw text, not parsed JSON, so it depends on there being no space after the colon.
    EXPECT_NE(policy.output.find(c.expected), std::string::npos) << policy.output;
  }
}

}  // namespace
}  // namespace vyn_e2e
