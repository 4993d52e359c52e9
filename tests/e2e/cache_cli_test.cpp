// The P2P file storage as a user meets it: `vynhost cache store`, `list`, `show`, `body`,
// `remove` and `upload` over a data folder, the upload pass going through the module's P2P
// sender and the cloud client to a reference service on a loopback port of the test's own, whose
// P2P store listing ("GET /v1/p2p/objects") and content files show what arrived.
#include <gtest/gtest.h>

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ozo/hex_text.h"
#include "service/vynd_service.h"
#include "tests/e2e/process_runner.h"
#include "tests/e2e/test_files.h"
#include "tests/support/common/temp_dir.h"

namespace vyn_e2e {
namespace {

constexpr size_t kKiB = 1024;

// Runs the service inside the test process and each command as a process of its own, so what one
// command leaves for the next has to pass through the data folder or the service. The folders are
// declared before the service: members are destroyed in reverse order, so the service goes before
// the folder holding its database is removed.
class CacheCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vynd::ServiceConfig config;
    config.database_path = service_dir_.NarrowPath("vynd.db");
    // The config names no port, so the address given to the commands has to be read from the
    // service once it has started.
    service_ = vynd::Service::Start(config, {});
    url_ = service_->base_url();
  }

  // Writes `size` pseudo-random bytes to `name` in the files folder; returns its path.
  std::string MakeFile(const std::string& name, size_t size, uint32_t seed) {
    std::string path = files_.NarrowPath(name);
    WriteRandomFile(path, size, seed);
    return path;
  }

  // Runs `vynhost cache ARGUMENTS --data <data folder>` against the test's service, with the
  // host settings file `host_config` when one is given.
  ProcessResult Cache(const std::string& arguments, const std::string& host_config = "") {
    // The settings are written as assignments in front of the command, so they apply to that one
    // process and do not leak into later runs.
    std::string environment = "VYNHOST_TRACE_LEVEL=0 VYNHOST_SERVICE_URL=" + url_;
    if (!host_config.empty()) {
      environment += " VYNHOST_CONFIG=" + ShellQuote(host_config);
    }
    return RunCommand(environment + " " + CliWithModule() + " cache " + arguments + " --data " +
                      ShellQuote(data_.NarrowPath("")));
  }
  // The JSON document on the first line of the output.
  static nlohmann::json Json(const ProcessResult& result) {
    // Without a line break, find returns npos and substr takes the whole output. Output that is
    // not JSON makes parse throw, which fails the test.
    return nlohmann::json::parse(result.output.substr(0, result.output.find('\n')));
  }
  // The cached objects as `cache list --json` shows them.
  nlohmann::json Listed() {
    ProcessResult list = Cache("list --json");
    EXPECT_EQ(list.exit_code, 0) << list.output;
    // After a failed listing the result is a null value, which counts as empty with size 0. An
    // emptiness check on it would pass, but the EXPECT above has already marked the test as
    // failed.
    return list.exit_code == 0 ? Json(list).at("objects") : nlohmann::json();
  }
  // The service store's file object `md5`, or null.
  nlohmann::json StoreObject(const std::string& md5) const {
    httplib::Client client("127.0.0.1", service_->port());
    httplib::Result result = client.Get("/v1/p2p/objects");
    // EXPECT is used because the ASSERT macros return without a value and do not compile in a
    // function that returns one. The separate check below then keeps a failed request from being
    // dereferenced.
    EXPECT_TRUE(result && result->status == 200);
    if (!result) {
      return nullptr;
    }
    const nlohmann::json listing = nlohmann::json::parse(result->body);
    for (const nlohmann::json& object : listing.at("objects")) {
      // Completeness is not looked at here, so a null result means that not even a part of the
      // file is listed.
      if (object.at("kind") == "file" && object.at("md5") == md5) {
        return object;
      }
    }
    return nullptr;
  }
  // The content the store keeps of the complete object `md5`.
  std::string Content(const std::string& md5) const {
    for (const vynd::P2PObjectInfo& object : service_->ListP2PObjects()) {
      // Unlike StoreObject, this skips incomplete objects, so a partly received file gives an
      // empty string.
      if (ozo::HexOfBytes(object.key.md5.data(), object.key.md5.size()) == md5 && object.complete) {
        return ReadAll(object.content_path);
      }
    }
    return {};
  }
  // A host settings file with `text`; returns its path.
  std::string HostConfig(const std::string& text) {
    std::string path = files_.NarrowPath("vynhost.conf");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a command reads it.
    std::ofstream(path) << text;
    return path;
  }

  vyn_test::TempDir service_dir_;
  vyn_test::TempDir data_;
  vyn_test::TempDir files_;
  std::unique_ptr<vynd::Service> service_;
  std::string url_;
};

TEST_F(CacheCliTest, AStoredFileIsListedReadBackAndLeavesTheCacheForTheStoreInOnePass) {
  // 1536 * 1024 gives a file of 1572864 bytes, the size the listing must report below.
  std::string path = MakeFile("data.bin", 1536 * kKiB, 1);
  std::string md5 = Md5Hex(ReadAll(path));

  ProcessResult store = Cache("store " + ShellQuote(path) + " --json");
  ASSERT_EQ(store.exit_code, 0) << store.output;
  nlohmann::json stored = Json(store);
  EXPECT_EQ(stored.at("outcome"), "stored");
  EXPECT_EQ(stored.at("state"), "automatic");
  EXPECT_EQ(stored.at("md5"), md5);
  EXPECT_EQ(stored.at("info"), "data.bin");
  // The data folder had no settings file: one that lets the storage's statistic go is written.
  ASSERT_TRUE(stored.at("settings_written").is_string()) << store.output;
  EXPECT_NE(ReadAll(stored.at("settings_written")).find("P2PStorSend"), std::string::npos);

  nlohmann::json listed = Listed();
  ASSERT_EQ(listed.size(), 1u) << listed;
  EXPECT_EQ(listed.at(0).at("md5"), md5);
  EXPECT_EQ(listed.at(0).at("size"), 1536 * kKiB);
  EXPECT_EQ(listed.at(0).at("state"), "automatic");
  // The cache keeps the content scrambled, not as it was given.
  EXPECT_NE(ReadAll(data_.NarrowPath("p2p_cache/" + md5)), ReadAll(path));

  std::string out = files_.NarrowPath("body.bin");
  ProcessResult body = Cache("body " + md5 + " --out " + ShellQuote(out));
  ASSERT_EQ(body.exit_code, 0) << body.output;
  // Reading back through the command must undo the scrambling exactly.
  EXPECT_EQ(ReadAll(out), ReadAll(path));

  ProcessResult upload = Cache("upload --json");
  ASSERT_EQ(upload.exit_code, 0) << upload.output;
  nlohmann::json pass = Json(upload);
  EXPECT_EQ(pass.at("summary").at("uploaded"), 1);
  EXPECT_EQ(pass.at("summary").at("dropped"), 0);
  EXPECT_EQ(pass.at("remaining"), 0);
  ASSERT_EQ(pass.at("objects").size(), 1u);
  EXPECT_EQ(pass.at("objects").at(0).at("outcome"), "uploaded");

  // A successful upload also takes the object out of the cache, so the file has to be looked for
  // at the service from here on.
  EXPECT_TRUE(Listed().empty());
  nlohmann::json object = StoreObject(md5);
  ASSERT_FALSE(object.is_null());
  EXPECT_EQ(object.at("complete"), true);
  EXPECT_EQ(object.at("md5_verified"), true);
  // The original lies in the files folder, apart from the cache, so it is still there to compare
  // with after the cached copy is gone.
  EXPECT_EQ(Content(md5), ReadAll(path));
}

TEST_F(CacheCliTest, AFileNeedingConfirmationIsOfferedReadableNotUploadedAndRemoved) {
  std::string path = MakeFile("ask.bin", 5000, 2);
  std::string bytes = ReadAll(path);
  std::string md5 = Md5Hex(bytes);

  // A file that is new to the cache and stored with --confirm becomes "offered" at once, with no
  // pass in between. One that was already cached goes to "waiting" first, as the next test shows.
  ProcessResult store = Cache("store " + ShellQuote(path) + " --confirm --info 'ask me first'");
  ASSERT_EQ(store.exit_code, 0) << store.output;
  EXPECT_NE(store.output.find("offered to the user's side"), std::string::npos) << store.output;

  nlohmann::json listed = Listed();
  ASSERT_EQ(listed.size(), 1u) << listed;
  EXPECT_EQ(listed.at(0).at("state"), "offered");
  ProcessResult show = Cache("show " + md5 + " --json");
  ASSERT_EQ(show.exit_code, 0) << show.output;
  EXPECT_EQ(Json(show).at("info"), "ask me first");
  EXPECT_EQ(Json(show).at("size"), 5000);

  ProcessResult body = Cache("body " + md5 + " --offset 1000 --count 300");
  ASSERT_EQ(body.exit_code, 0) << body.output;
  // Without --out the content goes to the output itself. The range covers bytes 1000 to 1299, and
  // the equality also fails if anything else is printed around them.
  EXPECT_EQ(body.output, bytes.substr(1000, 300));

  ProcessResult upload = Cache("upload --json");
  ASSERT_EQ(upload.exit_code, 0) << upload.output;
  // The pass counts an object that is already offered as kept: it neither uploads it nor drops it
  // from the cache.
  EXPECT_EQ(Json(upload).at("summary").at("kept"), 1);
  EXPECT_EQ(Json(upload).at("summary").at("uploaded"), 0);
  EXPECT_TRUE(StoreObject(md5).is_null());

  ProcessResult remove = Cache("remove " + md5);
  ASSERT_EQ(remove.exit_code, 0) << remove.output;
  EXPECT_TRUE(Listed().empty());
  // Removal has to delete the content file as well as the listing entry.
  EXPECT_FALSE(std::filesystem::exists(data_.NarrowPath("p2p_cache/" + md5)));
  // An unknown digest is a failed command, exit code 1, as opposed to the 2 that malformed
  // arguments give.
  EXPECT_EQ(Cache("remove " + md5).exit_code, 1);
  EXPECT_EQ(Cache("show " + md5).exit_code, 1);
}

TEST_F(CacheCliTest, StoringACachedFileAgainWithConfirmationMakesItWaitForTheNextPass) {
  std::string path = MakeFile("twice.bin", 900, 7);
  std::string md5 = Md5Hex(ReadAll(path));
  ASSERT_EQ(Cache("store " + ShellQuote(path)).exit_code, 0);

  ProcessResult again = Cache("store " + ShellQuote(path) + " --confirm --json");
  ASSERT_EQ(again.exit_code, 0) << again.output;
  // The second store adds no second entry, but its --confirm still changes the state of the
  // existing one from automatic to waiting.
  EXPECT_EQ(Json(again).at("outcome"), "already_cached");
  EXPECT_EQ(Json(again).at("state"), "waiting");
  nlohmann::json listed = Listed();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.at(0).at("state"), "waiting");

  ProcessResult upload = Cache("upload --json");
  ASSERT_EQ(upload.exit_code, 0) << upload.output;
  // The pass moves the object from waiting to offered and sends nothing, so asking for
  // confirmation late still holds back a file first stored for automatic upload.
  EXPECT_EQ(Json(upload).at("summary").at("offered"), 1);
  EXPECT_EQ(Json(upload).at("objects").at(0).at("outcome"), "offered");
  EXPECT_EQ(Listed().at(0).at("state"), "offered");
  EXPECT_TRUE(StoreObject(md5).is_null());
}

TEST_F(CacheCliTest, TheSendCheckerDropsAFileAtStoreAndInThePassWithItsRule) {
  // The two patterns do not overlap for the names used here: report.tmp and late.tmp match *.tmp
  // and are dropped, while later.bin matches later* and is held.
  std::string rules = HostConfig("p2p_rule.10 = drop name=*.tmp\np2p_rule.20 = hold name=later*\n");
  std::string report = MakeFile("report.tmp", 800, 3);

  ProcessResult refused = Cache("store " + ShellQuote(report) + " --json", rules);
  EXPECT_EQ(refused.exit_code, 1) << refused.output;
  EXPECT_EQ(Json(refused).at("outcome"), "refused");
  EXPECT_EQ(Json(refused).at("reason"), "the send checker dropped it (drop by p2p_rule.10)");
  EXPECT_TRUE(Listed().empty());

  // Stored without the rules; the pass asks again by the description and drops or holds it.
  std::string late = MakeFile("late.bin", 700, 4);
  std::string held = MakeFile("held.bin", 600, 5);
  // The rules match the description given by --info, not the file's own name: late.bin is
  // described as late.tmp and so falls under the drop rule in the pass.
  ASSERT_EQ(Cache("store " + ShellQuote(late) + " --info late.tmp").exit_code, 0);
  ASSERT_EQ(Cache("store " + ShellQuote(held) + " --info later.bin").exit_code, 0);
  ProcessResult upload = Cache("upload --json", rules);
  ASSERT_EQ(upload.exit_code, 0) << upload.output;
  nlohmann::json pass = Json(upload);
  ASSERT_EQ(pass.at("objects").size(), 2u) << upload.output;
  // The indexes rely on the pass reporting objects in the order they were stored: late.bin first,
  // held.bin second.
  EXPECT_EQ(pass.at("objects").at(0).at("outcome"), "dropped");
  EXPECT_EQ(pass.at("objects").at(0).at("reason"), "drop by p2p_rule.10");
  EXPECT_EQ(pass.at("objects").at(1).at("outcome"), "kept");
  EXPECT_EQ(pass.at("objects").at(1).at("reason"), "hold by p2p_rule.20");
  nlohmann::json listed = Listed();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed.at(0).at("info"), "later.bin");
  // A dropped object leaves the cache without reaching the service, while the held one stays
  // listed for a later pass.
  EXPECT_TRUE(StoreObject(Md5Hex(ReadAll(late))).is_null());
}

TEST_F(CacheCliTest, ASettingsFileWithoutTheStoragesStatisticIsKeptAndRefusesStoring) {
  std::string settings = data_.NarrowPath("vyn_helper.xml");
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<StatisticSettings><items><item><id>Other</id>"
      "<probability>100</probability></item></items></StatisticSettings>\n";
  // The file must be in place before the store command runs, since a data folder without one gets
  // settings written that let the statistic go.
  std::ofstream(settings) << text;
  ProcessResult store = Cache("store " + ShellQuote(MakeFile("a.bin", 100, 6)) + " --json");
  EXPECT_EQ(store.exit_code, 1) << store.output;
  EXPECT_EQ(Json(store).at("outcome"), "refused");
  EXPECT_TRUE(Json(store).at("settings_written").is_null());
  EXPECT_NE(Json(store).at("reason").get<std::string>().find("P2PStorSend"), std::string::npos);
  // The comparison is byte for byte, so even rewriting the file with the same meaning would fail.
  EXPECT_EQ(ReadAll(settings), text);
  EXPECT_TRUE(Listed().empty());
}

TEST_F(CacheCliTest, BadArgumentsExitWithTwo) {
  // In order: a digest that is too short, one of full length ending in a character that is not
  // hexadecimal, an option that body does not take, a missing path and an unknown option.
  const char* const cases[] = {
      "show 1234",
      "body 0123456789abcdef0123456789abcdeg",
      "body 0123456789abcdef0123456789abcdef --json",
      "store",
      "list --frobnicate",
  };
  for (const char* arguments : cases) {
    SCOPED_TRACE(arguments);
    ProcessResult result = Cache(arguments);
    EXPECT_EQ(result.exit_code, 2) << result.output;
  }
  // Bypasses the Cache helper because that adds --data to each command, and here its absence is
  // the error under test.
  ProcessResult missing = RunCommand(CliWithModule() + " cache list");
  EXPECT_EQ(missing.exit_code, 2) << missing.output;
}

}  // namespace
}  // namespace vyn_e2e
