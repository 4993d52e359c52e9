// What the operator commands print and leave behind, as an operator meets them: `vynhost queue`
// reads a damaged queue database without touching it, failures name their cause (also as JSON
// with --json), JSON output is valid whatever bytes the names hold, the trace of a normal run
// stays in the log file, and the files that hold payloads are the owner's only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>

#include <nlohmann/json.hpp>
#include "cloud/queue_factory_impl.h"
#include "service/key_files.h"
#include "service/vynd_service.h"
#include "tests/e2e/process_runner.h"
#include "tests/e2e/test_files.h"
#include "tests/support/common/temp_dir.h"
#include "vynclnt/queue_producer.h"

namespace vyn_e2e {
namespace {

// The plain path of the service binary; it goes through ShellQuote where a command line is built.
const std::string kVynd = VYN_VYND_PATH;
// U+FFFD, which JSON output shows for each byte that is not UTF-8.
const std::string kReplacement = "\xEF\xBF\xBD";

// One direct statistic and one of the persistent stream "Crashes".
constexpr char kSettings[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<StatisticSettings>
  <items>
    <item><id>Direct</id><probability>100</probability></item>
    <item><id>Crash</id><probability>100</probability><streamId>Crashes</streamId></item>
  </items>
  <streamItems>
    <item><id>Crashes</id><sizeLimit>4096</sizeLimit><service>S</service></item>
  </streamItems>
</StatisticSettings>
)";

// Runs the CLI with the module of the build; its standard error is merged into the output.
ProcessResult Cli(const std::string& arguments) {
  // Sets no trace level, unlike a run that silences the trace, because the log file test below
  // checks what a default run prints.
  return RunCommand(CliWithModule() + " " + arguments);
}

// Runs the CLI and keeps its standard output only.
ProcessResult CliStdout(const std::string& arguments) {
  // The redirection sits inside the parentheses, so standard error is gone before it could be
  // merged into the output. The whole output can then be parsed as JSON.
  return RunCommand("(" + CliWithModule() + " " + arguments + " 2>/dev/null)");
}

// The names in `folder`.
std::set<std::string> Names(const std::string& folder) {
  // Lists one level only and without order, so two snapshots compare equal exactly when the same
  // names are present.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The permission bits of `path`.
unsigned Mode(const std::string& path) {
  struct stat info {};
  // A failed stat gives 07777. The mask 0777 can never produce that value, so a missing file fails
  // a comparison with 0600 instead of passing by chance.
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 07777;
}

// Adds `items` records to queue `queue` of the queue sender's owner under `root`.
void FillQueue(const std::string& root, const std::string& queue, int items) {
  // Factory and producer are released on return. That matters to the callers: a factory still held
  // would make a later purge report the queues as in use.
  ozo::ref_ptr<ozo::IQueueFactory> factory;
  // A failed ASSERT leaves this helper only; the calling test goes on and fails at its own checks.
  ASSERT_EQ(cloud::CreateQueueFactory(root, factory), ozo::rcOk);
  ozo::ref_ptr<ozo::IQueueProducer> producer;
  ASSERT_EQ(factory->CreateProducer("vynclnt", queue.c_str(), 0, producer.put()), ozo::rcOk);
  for (int i = 0; i < items; ++i) {
    // With a one-digit index a record is 8 bytes long, as in "record 0". The purge test counts on
    // this: 3 records make 24 bytes.
    const std::string record = "record " + std::to_string(i);
    ASSERT_EQ(producer->AddData(ozo::types::ByteRange(record)), ozo::rcOk);
  }
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own data
// folder and none sees the queues of another.
class OperatorOutputCliTest : public ::testing::Test {
 protected:
  // Quoted for use in a command line, while Database gives the plain path for opening the file
  // directly.
  std::string Data() const { return ShellQuote(data_.path()); }
  std::string Database() const { return data_.NarrowPath("vynclnt_queues.db"); }

  vyn_test::TempDir data_;
};

TEST_F(OperatorOutputCliTest, QueueListingReportsADamagedDatabaseAndLeavesItAsItIs) {
  FillQueue(data_.path(), "Crashes", 40);
  const std::string healthy = ReadAll(Database());
  // The "damaged pages" case keeps the first 4096 bytes and overwrites the rest, so the file must
  // be well beyond that size for the damage to reach the tables. The 40 records see to it.
  ASSERT_GT(healthy.size(), 8192u);
  // A sound database is listed without a file made beside it.
  std::set<std::string> names = Names(data_.path());
  ProcessResult listing = CliStdout("queue --json --data " + Data());
  ASSERT_EQ(listing.exit_code, 0) << listing.output;
  EXPECT_EQ(nlohmann::json::parse(listing.output).at("items"), 40);
  // Also the baseline for the cases below: the damaged database must leave the same set of names.
  EXPECT_EQ(Names(data_.path()), names);

  struct Case {
    const char* name;
    std::string content;
    std::string message;
  } cases[] = {
      {"not a database", std::string(4096, 'x'), "file is not a database"},
      // The pages after the first overwritten: the header is sound, the tables are not.
      {"damaged pages", healthy.substr(0, 4096) + std::string(healthy.size() - 4096, '\xA5'),
       "is damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the whole file, so no case builds on the damage of the one before. The temporary
    // stream closes the file before the CLI opens it.
    std::ofstream(Database(), std::ios::binary | std::ios::trunc) << c.content;
    // Runs each case with plain and with JSON output, since both have to name the database and the
    // cause.
    for (const char* json : {"", " --json"}) {
      ProcessResult result = Cli("queue --items --data " + Data() + json);
      EXPECT_EQ(result.exit_code, 1) << result.output;
      EXPECT_NE(result.output.find("the queue database " + Database() + " is damaged"),
                std::string::npos)
          << result.output;
      EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
      EXPECT_EQ(result.output.find(".cpp("), std::string::npos) << "no source path";
    }
    // Standard output alone must be a complete JSON document even though the command fails; the
    // document repeats the exit code.
    ProcessResult json = CliStdout("queue --json --data " + Data());
    EXPECT_EQ(nlohmann::json::parse(json.output).at("exit_code"), 1) << json.output;
    EXPECT_EQ(ReadAll(Database()), c.content) << "byte for byte as it was";
    EXPECT_EQ(Names(data_.path()), names) << "nothing moved aside, nothing made";
  }
}

TEST_F(OperatorOutputCliTest, PurgeDeletesOneQueueOnlyWhenConfirmedAndNotInUse) {
  // Two queues, so the test can tell the purge of one from the loss of all.
  FillQueue(data_.path(), "Crashes", 3);
  FillQueue(data_.path(), "Other", 1);
  // The refusals cover a missing confirmation, an unknown queue, --yes without --purge, and two
  // options that exclude each other. The first also says what would be lost: 3 records of 8 bytes
  // make 24.
  struct Case {
    std::string arguments;
    int exit_code;
    std::string message;
  } refusals[] = {
      {"--purge Crashes", 2,
       "--purge deletes the queue \"Crashes\" and its 3 records (24 bytes) unsent; add --yes"},
      {"--purge Nope --yes", 1,
       "there is no queue \"Nope\" under " + data_.path() + " (queues: Crashes, Other)"},
      {"--yes", 2, "--yes requires --purge"},
      {"--purge Crashes --drain", 2, "--drain excludes --purge"},
  };
  // These run before any purge is accepted. The listing further down still finds 4 records, 3 and
  // 1, which proves that no refusal deleted anything.
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.arguments);
    ProcessResult result = Cli("queue --data " + Data() + " " + c.arguments);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
  }

  {
    // A host that holds the queues: the listing reads them all the same, the purge waits.
    ozo::ref_ptr<ozo::IQueueFactory> held;
    // Held until the end of this block. The purge after the block succeeds only because the
    // factory has been released by then.
    ASSERT_EQ(cloud::CreateQueueFactory(data_.path(), held), ozo::rcOk);
    ProcessResult listing = CliStdout("queue --json --data " + Data());
    ASSERT_EQ(listing.exit_code, 0) << listing.output;
    EXPECT_EQ(nlohmann::json::parse(listing.output).at("items"), 4);
    // Confirmed with --yes, so the running host is the only reason left to refuse.
    ProcessResult busy = Cli("queue --purge Crashes --yes --data " + Data());
    EXPECT_EQ(busy.exit_code, 1);
    EXPECT_NE(busy.output.find("in use by a running host; stop it first"), std::string::npos)
        << busy.output;
  }

  ProcessResult purge = CliStdout("queue --purge Crashes --yes --json --data " + Data());
  ASSERT_EQ(purge.exit_code, 0) << purge.output;
  nlohmann::json purged = nlohmann::json::parse(purge.output);
  EXPECT_EQ(purged.at("purged"), "Crashes");
  EXPECT_EQ(purged.at("items"), 3);
  // Lists again in a new process, so the result comes from the database on disk and not from what
  // the purge reported about itself.
  nlohmann::json left = nlohmann::json::parse(CliStdout("queue --json --data " + Data()).output);
  ASSERT_EQ(left.at("queues").size(), 1u);
  EXPECT_EQ(left.at("queues").at(0).at("name"), "Other");
  EXPECT_EQ(left.at("items"), 1);
}

TEST_F(OperatorOutputCliTest, FailuresNameTheirCause) {
  vyn_test::TempDir dir;
  std::filesystem::create_directory(dir.NarrowPath("folder/"));
  // A folder takes the place of the settings file: the name exists, so the error must be "not a
  // regular file" and not that the file is missing.
  std::filesystem::create_directory(dir.NarrowPath("folder/vyn_helper.xml"));
  // Content without a database header, which SQLite refuses when the service sets its journal
  // mode.
  std::ofstream(dir.NarrowPath("vynd.db"), std::ios::binary) << std::string(4096, 'x');
  // Nothing is written to data_ in this test, so neither of the two settings files exists there.
  const std::string empty = ShellQuote(data_.path());
  const std::string missing =
      "neither " + data_.path() + "/vyn_helper.xms nor " + data_.path() + "/vyn_helper.xml exists";
  // Holds whole command lines, because the cases mix the CLI with a module, the CLI without one,
  // and the service binary.
  struct Case {
    std::string command;
    int exit_code;
    std::string message;
  } cases[] = {
      {CliCommand() + " bogus", 2,
       "vynhost: unknown command \"bogus\"; the commands are info, policy, demo"},
      {CliCommand() + " --module x bogus --json", 2, "unknown command \"bogus\""},
      {CliWithModule() + " policy X --data " + empty, 1, missing},
      {CliWithModule() + " policy --list --data " + empty, 1, missing},
      {CliWithModule() + " send X --text a --data " + empty, 1, missing},
      {CliWithModule() + " policy X --data " + ShellQuote(dir.NarrowPath("folder")), 1,
       "cannot read the settings file " + dir.NarrowPath("folder") +
           "/vyn_helper.xml: not a "
           "regular file"},
      {ShellQuote(kVynd) + " serve --bind notanip --db " + ShellQuote(dir.NarrowPath("new.db")), 2,
       "--bind: not a valid IP address"},
      {ShellQuote(kVynd) + " serve --max-body 0 --db " + ShellQuote(dir.NarrowPath("new.db")), 2,
       "--max-body: Value 0 not in range 1 to 1073741824"},
      {ShellQuote(kVynd) + " serve --db " + ShellQuote(dir.NarrowPath("vynd.db")), 1,
       "vynd: cannot open the statistics database " + dir.NarrowPath("vynd.db") +
           ": SQLite PRAGMA journal_mode = WAL: file is not a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ProcessResult result = RunCommand(c.command);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find(".cpp("), std::string::npos) << "no source path";
  }
  // The two usage errors of the service name new.db; a bad option must be found before the
  // database is created.
  EXPECT_FALSE(std::filesystem::exists(dir.NarrowPath("new.db"))) << "refused before it starts";
  // The file that is not a database keeps its content: the service must neither repair nor replace
  // it.
  EXPECT_EQ(ReadAll(dir.NarrowPath("vynd.db")), std::string(4096, 'x'));
}

TEST_F(OperatorOutputCliTest, SendToAServiceTellsItsRefusalAndAnUnencryptedSecret) {
  vyn_test::TempDir dir;
  vynd::ServiceConfig config;
  config.database_path = dir.NarrowPath("vynd.db");
  // Runs inside the test process and must live until the last send, as the CLI reaches it through
  // base_url. The config names only a database and no key, so the service cannot take a payload
  // encrypted for key 7.
  std::unique_ptr<vynd::Service> service = vynd::Service::Start(config, {});
  vynd::KeyFiles keys = vynd::WriteKeyPair(dir.NarrowPath("keys"), 2048, 7);
  std::ofstream(dir.NarrowPath("secret.bin"), std::ios::binary) << "secret";
  // The common start of the commands below. With the key options the payload goes encrypted,
  // without them scrambled.
  const std::string send = "send 0x1b94b70b --file " + ShellQuote(dir.NarrowPath("secret.bin")) +
                           " --stat-id 0x1b94b70b --service-url " + service->base_url();

  // The service holds no key 7: its one-line reason comes with the result.
  ProcessResult refused =
      Cli(send + " --public-key " + ShellQuote(keys.public_key) + " --key-id 7");
  EXPECT_EQ(refused.exit_code, 1) << refused.output;
  EXPECT_NE(refused.output.find(
                "did not take it (result 0x8000004c: HTTP status 400: the payload is encrypted "
                "for key id 7, which this service does not hold)"),
            std::string::npos)
      << refused.output;
  // Sends the same again with --json: the reason must be a field of its own, without the result
  // code that the plain text puts before it.
  ProcessResult refused_json =
      CliStdout(send + " --public-key " + ShellQuote(keys.public_key) + " --key-id 7 --json");
  nlohmann::json failure = nlohmann::json::parse(refused_json.output);
  EXPECT_EQ(failure.at("outcome"), "failed");
  EXPECT_EQ(failure.at("reason"),
            "HTTP status 400: the payload is encrypted for key id 7, which this service does not "
            "hold");

  // Without a key the encrypted statistic goes scrambled, and the operator is told.
  ProcessResult scrambled = Cli(send);
  // A missing key is a warning and not a failure, so the exit code stays 0 and the output has to
  // tell the operator.
  EXPECT_EQ(scrambled.exit_code, 0) << scrambled.output;
  EXPECT_NE(scrambled.output.find("vynhost send: warning: no public key of the service is set "
                                  "(--public-key or the public_key_path setting): the encrypted "
                                  "statistic 0x1b94b70b goes scrambled, not encrypted"),
            std::string::npos)
      << scrambled.output;
  // Exactly one record: the two refused sends stored nothing, and only the scrambled one was
  // accepted.
  ASSERT_EQ(service->List({}).size(), 1u);
  EXPECT_EQ(service->List({}).at(0).form, 1u) << "scrambled";
  // With --json the warning is a field of the document. This send stores a second record, so it
  // has to come after the count above.
  EXPECT_NE(nlohmann::json::parse(CliStdout(send + " --json").output).at("warning"), "");
}

TEST_F(OperatorOutputCliTest, JsonOutputIsValidForNamesThatAreNotUtf8) {
  // The statistic's name on the command line.
  ProcessResult send = CliStdout("send " + ShellQuote("bad\xffname") + " --text " +
                                 ShellQuote("pay\xfeload") + " --json");
  ASSERT_EQ(send.exit_code, 0) << send.output;
  nlohmann::json sent = nlohmann::json::parse(send.output);
  // The single byte 0xFF becomes a single U+FFFD, and the letters around it stay.
  EXPECT_EQ(sent.at("name"), "bad" + kReplacement + "name");
  EXPECT_EQ(sent.at("outcome"), "sent");

  // Queue names in the database, and the purge's error that repeats a name.
  FillQueue(data_.path(), "q\xC3\x28ueue", 1);
  ProcessResult listing = CliStdout("queue --json --hex 4 --data " + Data());
  ASSERT_EQ(listing.exit_code, 0) << listing.output;
  nlohmann::json queues = nlohmann::json::parse(listing.output);
  // 0xC3 opens a two-byte sequence, but 0x28 cannot continue one. Only 0xC3 is replaced, and 0x28
  // stays as the "(" it is.
  EXPECT_EQ(queues.at("queues").at(0).at("name"), "q" + kReplacement + "(ueue");
  // The first 4 bytes of "record 0", that is "reco": 72 65 63 6f.
  EXPECT_EQ(queues.at("queues").at(0).at("item_list").at(0).at("head"), "7265636f");
  // No queue has this name, so despite --yes nothing is deleted; the error repeats the name and
  // must replace its bad byte as well.
  ProcessResult purge =
      CliStdout("queue --purge " + ShellQuote("no\xffpe") + " --yes --json --data " + Data());
  EXPECT_EQ(purge.exit_code, 1);
  nlohmann::json error = nlohmann::json::parse(purge.output);
  EXPECT_EQ(error.at("command"), "vynhost queue --purge");
  EXPECT_EQ(error.at("exit_code"), 1);
  EXPECT_NE(error.at("error").get<std::string>().find("no" + kReplacement + "pe"),
            std::string::npos);

  // A usage error of a --json command is JSON too.
  ProcessResult usage = CliStdout("queue --json");
  // Exit code 2 marks bad usage, while the unknown queue above gave 1.
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(nlohmann::json::parse(usage.output).at("error"), "--data is required");
}

TEST_F(OperatorOutputCliTest, TheTraceOfANormalRunGoesToTheLogFile) {
  std::ofstream(data_.NarrowPath("vyn_helper.xml")) << kSettings;
  // The packed settings file is absent, so the plain one is read: level-300 lines of a normal run.
  constexpr char kPackedAbsent[] = "ozo::CreateIOFromFile failed";
  // Cli merges standard error into the output, so the checks below cover both streams.
  ProcessResult quiet = Cli("send Direct --text a --data " + Data());
  ASSERT_EQ(quiet.exit_code, 0) << quiet.output;
  EXPECT_EQ(quiet.output.find(kPackedAbsent), std::string::npos) << quiet.output;
  // Looks for the level as a separate field, so any line of level 300 is caught, not just the one
  // about the packed file.
  EXPECT_EQ(quiet.output.find(" 300 "), std::string::npos) << quiet.output;
  // The line is moved, not lost: the log in the data folder has it.
  EXPECT_NE(ReadAll(data_.NarrowPath("vynhost.log")).find(kPackedAbsent), std::string::npos);

  // The option stands before the command. It brings the same line to the console, which also
  // proves that the search above looks for text the run really produces.
  ProcessResult verbose = Cli("--verbose send Direct --text a --data " + Data());
  ASSERT_EQ(verbose.exit_code, 0) << verbose.output;
  EXPECT_NE(verbose.output.find(kPackedAbsent), std::string::npos) << verbose.output;
}

TEST_F(OperatorOutputCliTest, FilesThatHoldPayloadsAreTheOwnersOnly) {
  std::ofstream(data_.NarrowPath("vyn_helper.xml")) << kSettings;
  // "Crash" belongs to a persistent stream, so its text ends up in the queue database, the first
  // file checked below.
  ProcessResult send = Cli("send Crash --text 'in the queue' --data " + Data());
  ASSERT_EQ(send.exit_code, 0) << send.output;
  for (const char* file : {"vynclnt_queues.db", "vynhost.log"}) {
    SCOPED_TRACE(file);
    // Read and write for the owner, nothing for group or others. A file that is missing fails here
    // too, as Mode then gives 07777.
    EXPECT_EQ(Mode(data_.NarrowPath(file)), 0600u);
  }

  vyn_test::TempDir dir;
  vynd::ServiceConfig config;
  config.database_path = dir.NarrowPath("vynd.db");
  {
    // The service must still run while the modes are read: SQLite normally deletes the -wal file
    // when the last connection closes.
    std::unique_ptr<vynd::Service> service = vynd::Service::Start(config, {});
    ProcessResult direct =
        Cli("send Direct --text hello --data " + Data() + " --service-url " + service->base_url());
    ASSERT_EQ(direct.exit_code, 0) << direct.output;
    for (const std::string& file :
         {dir.NarrowPath("vynd.db"), dir.NarrowPath("vynd.db-wal"), dir.NarrowPath("p2p/p2p.db")}) {
      SCOPED_TRACE(file);
      EXPECT_EQ(Mode(file), 0600u);
    }
  }
  // The service name is a blob; the sqlite3 shell reads it as text as docs/service.md says.
  ProcessResult query = RunCommand("sqlite3 " + ShellQuote(dir.NarrowPath("vynd.db")) +
                                   " \"SELECT CAST(service AS TEXT) FROM statistics WHERE service "
                                   "= CAST('S' AS BLOB)\"");
  EXPECT_EQ(query.exit_code, 0) << query.output;
  // One line means exactly one row matched. SQLite never treats a blob as equal to a text, so
  // without the cast of 'S' the query would find none.
  EXPECT_EQ(query.output, "S\n");
}

}  // namespace
}  // namespace vyn_e2e
