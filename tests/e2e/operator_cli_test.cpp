// The operator commands as a user meets them: `vynhost send` through the module to the embedded
// service or into a persistent queue, and `vynhost queue` listing what the queues hold.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <string>

#include "cloud/queue_factory_impl.h"
#include "tests/e2e/process_runner.h"
#include "tests/support/common/temp_dir.h"

namespace vyn_e2e {
namespace {

// A settings file with one direct statistic and one of the persistent stream "Crashes".
constexpr char kSettings[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<StatisticSettings>
  <items>
    <item><id>Direct</id><probability>100</probability></item>
    <item><id>Crash</id><probability>100</probability><streamId>Crashes</streamId></item>
  </items>
  <streamItems>
    <item><id>Crashes</id><sizeLimit>64</sizeLimit><service>S</service></item>
  </streamItems>
</StatisticSettings>
)";

// Runs the CLI with the module of the build and no trace (so stdout's JSON comes first).
ProcessResult Cli(const std::string& arguments) {
  return RunCommand("VYNHOST_TRACE_LEVEL=0 " + CliWithModule() + " " + arguments);
}

// The JSON document on the first line of the output.
nlohmann::json Json(const ProcessResult& result) {
  // Without a newline find gives npos and substr keeps the whole output. Text that is not JSON
  // makes parse throw, which fails the test.
  return nlohmann::json::parse(result.output.substr(0, result.output.find('\n')));
}

TEST(OperatorCliTest, SendDeliversATextRecordAndAFileToTheEmbeddedService) {
  ProcessResult text = Cli("send Note --text 'héllo wörld' --json");
  ASSERT_EQ(text.exit_code, 0) << text.output;
  nlohmann::json note = Json(text);
  EXPECT_EQ(note.at("outcome").get<std::string>(), "sent");
  EXPECT_EQ(note.at("stat_id").get<std::string>(), "0x5d7e0a07");
  EXPECT_EQ(note.at("stored").at("form").get<std::string>(), "scrambled");
  // Scrambling must keep the length, so the stored size is compared with the payload size the CLI
  // reports and not with a fixed number.
  EXPECT_EQ(note.at("stored").at("size").get<int64_t>(), note.at("payload_size").get<int64_t>());

  vyn_test::TempDir dir;
  // The length 9 is given because the content starts with a zero byte, where a plain C string
  // would end: 2 control bytes, 6 letters and 0xFF. The stream is a temporary, so the file is
  // flushed and closed before the CLI reads it.
  std::ofstream(dir.NarrowPath("payload.bin"), std::ios::binary)
      << std::string("\0\1secret\xff", 9);
  ProcessResult file = Cli("send 0x1b94b70b --file " + ShellQuote(dir.NarrowPath("payload.bin")) +
                           " --stat-id 0x1b94b70b --json");
  ASSERT_EQ(file.exit_code, 0) << file.output;
  nlohmann::json secret = Json(file);
  EXPECT_EQ(secret.at("outcome").get<std::string>(), "sent");
  EXPECT_EQ(secret.at("stored").at("form").get<std::string>(), "encrypted");
  // All 9 bytes arrived, including the leading zero byte and the 0xFF at the end.
  EXPECT_EQ(secret.at("stored").at("size").get<int64_t>(), 9);
}

TEST(OperatorCliTest, ARecordOfAPersistentStreamIsQueuedAndListed) {
  vyn_test::TempDir dir;
  std::ofstream(dir.NarrowPath("vyn_helper.xml")) << kSettings;
  // The settings tie "Crash" to the stream "Crashes", so the record is put into the queue under
  // the data folder and the outcome is "queued", not "sent".
  ProcessResult send = Cli("send Crash --text 'it broke' --json --data " + ShellQuote(dir.path()));
  ASSERT_EQ(send.exit_code, 0) << send.output;
  EXPECT_EQ(Json(send).at("outcome").get<std::string>(), "queued");
  EXPECT_EQ(Json(send).at("stream").get<std::string>(), "Crashes");

  // A second process reads what the first one left on disk. With --hex 8 the "head" of an item
  // shows its first 8 bytes as 16 hex digits.
  ProcessResult listing = Cli("queue --json --hex 8 --data " + ShellQuote(dir.path()));
  ASSERT_EQ(listing.exit_code, 0) << listing.output;
  nlohmann::json queues = Json(listing);
  ASSERT_EQ(queues.at("queues").size(), 1u);
  const nlohmann::json& crashes = queues.at("queues").at(0);
  EXPECT_EQ(crashes.at("name").get<std::string>(), "Crashes");
  EXPECT_EQ(crashes.at("items").get<int64_t>(), 1);
  const nlohmann::json& item = crashes.at("item_list").at(0);
  // With a single record in the queue, its size must equal the byte total of the queue.
  EXPECT_EQ(item.at("size").get<int64_t>(), crashes.at("bytes").get<int64_t>());
  EXPECT_EQ(item.at("stat_id").get<std::string>(), "0x5d7e0a07");
  EXPECT_EQ(item.at("form").get<std::string>(), "scrambled");
  // The envelope in the binary form: "VYB", version 1, the type id 0xAD8E88F2 of Statistics.
  EXPECT_EQ(item.at("head").get<std::string>(), "56594201f2888ead");

  // Listing reads without removing, also while a host holds the queues.
  EXPECT_EQ(Json(Cli("queue --json --data " + ShellQuote(dir.path()))).at("items").get<int64_t>(),
            1);
  // Stays in scope until the end of the test, so the queues are still held by this process while
  // the CLI lists them below.
  ozo::ref_ptr<ozo::IQueueFactory> held;
  ASSERT_EQ(cloud::CreateQueueFactory(dir.path(), held), ozo::rcOk);
  ProcessResult busy = Cli("queue --json --data " + ShellQuote(dir.path()));
  EXPECT_EQ(busy.exit_code, 0) << busy.output;
  EXPECT_EQ(Json(busy).at("items").get<int64_t>(), 1);
}

// Bad usage, such as options that are missing, conflicting or out of range, exits with 2. Valid
// commands that fail on a file, the service or the data folder exit with 1.
TEST(OperatorCliTest, BadInputGetsAClearErrorAndExitCode) {
  vyn_test::TempDir dir;
  struct Case {
    std::string arguments;
    int exit_code;
    std::string message;
  };
  // Nothing is written to dir, so "missing.bin" and the queue database are absent in the cases
  // that expect this. The id 0x1ffffffff needs 33 bits, one more than an id may have.
  const Case cases[] = {
      {"send X --file " + ShellQuote(dir.NarrowPath("missing.bin")) + " --stat-id 7", 1,
       "no such file"},
      {"send X --file " + ShellQuote(dir.path()) + " --stat-id 7", 1, "not a regular file"},
      {"send X --file /etc/hostname", 2, "--file needs --stat-id"},
      {"send X --text a --file /etc/hostname --stat-id 1", 2, "exactly one of --text and --file"},
      {"send X --text a --stat-id 1", 2, "--stat-id goes with --file"},
      {"send X --file /etc/hostname --stat-id 0x1ffffffff", 2, "from 0 to 0xFFFFFFFF"},
      {"send X --text a --service-url ftp://127.0.0.1", 2, "must start with http://"},
      {"send X --text a --service-url http://127.0.0.1:1", 1,
       "not delivered: the service at http://127.0.0.1:1 did not take it (result 0x80000063"},
      {"send --text a", 2, "name is required"},
      {"queue", 2, "--data is required"},
      {"queue --data " + ShellQuote(dir.path()), 1, "vynclnt_queues.db is missing"},
  };
  // The message is searched for within the output, so other text around it does not matter. Both
  // checks print the arguments to show which case failed.
  for (const Case& c : cases) {
    ProcessResult result = Cli(c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.arguments << "\n" << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << c.arguments << "\n"
                                                                << result.output;
  }
}

}  // namespace
}  // namespace vyn_e2e
