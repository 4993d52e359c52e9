// The main job end to end: `vynhost demo --json` runs the module through dlopen on the
// reference host, cloud client and embedded service; these tests read the service's database
// and P2P store it leaves in the data root and compare them with what the demo reports it sent,
// dropped, stored and uploaded.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ozo/hex_text.h"
#include "service/p2p_store.h"
#include "service/statistics_store.h"
#include "service/vynd_service.h"
#include "tests/e2e/process_runner.h"
#include "tests/e2e/test_files.h"
#include "tests/support/common/temp_dir.h"
#include "vyn/statistics_envelope.h"

namespace vyn_e2e {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string& text) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::vector<Bytes> Payloads(const nlohmann::json& list) {
  std::vector<Bytes> payloads;
  for (const std::string& item : list.get<std::vector<std::string>>()) {
    payloads.push_back(FromHex(item));
  }
  return payloads;
}

// Every row the service stored in the database at `path`.
std::vector<vynd::StoredStatistic> StoredRows(const std::string& path) {
  vynd::StatisticsStore store(path);
  std::vector<vynd::StoredStatistic> rows;
  vynd::StatisticsFilter filter;
  filter.limit = vynd::kMaxListLimit;
  for (auto page = store.List(filter); !page.empty(); page = store.List(filter)) {
    filter.after_id = page.back().id;
    rows.insert(rows.end(), page.begin(), page.end());
  }
  return rows;
}

// The demo's statistics from its report, by key.
std::map<std::string, const nlohmann::json*> StatisticsByKey(const nlohmann::json& report) {
  std::map<std::string, const nlohmann::json*> statistics;
  for (const nlohmann::json& statistic : report.at("statistics")) {
    statistics[statistic.at("key").get<std::string>()] = &statistic;
  }
  return statistics;
}

// The complete files of the P2P store the service left under `data_root`, by object id, with
// the MD5 digest of the content it keeps.
std::map<std::string, std::string> StoredFiles(const std::string& data_root) {
  vynd::P2PStoreConfig config;
  config.folder = data_root + "/service/p2p";
  vynd::P2PStore store(config, {});
  std::map<std::string, std::string> files;
  for (const vynd::P2PObjectInfo& object : store.List()) {
    EXPECT_EQ(object.key.kind, vynd::P2PObjectKind::kFile);
    EXPECT_TRUE(object.complete) << "a part of a file is left at the service";
    files[ozo::HexOfBytes(object.key.md5.data(), object.key.md5.size())] =
        Md5Hex(ReadAll(object.content_path));
  }
  return files;
}

// The demo's files from its report, by name.
std::map<std::string, const nlohmann::json*> FilesByName(const nlohmann::json& report) {
  std::map<std::string, const nlohmann::json*> files;
  for (const nlohmann::json& file : report.at("files").at("objects")) {
    files[file.at("name").get<std::string>()] = &file;
  }
  return files;
}

class DemoCliTest : public ::testing::Test {
 protected:
  // Runs the demo with `arguments` and the settings overrides `environment` over a data root of
  // its own and reads its report.
  nlohmann::json RunDemo(const std::string& arguments, const std::string& environment = "") {
    ProcessResult demo = RunCommand(environment + " " + CliWithModule() + " demo --json --data " +
                                    ShellQuote(root_) + " " + arguments);
    EXPECT_EQ(demo.exit_code, 0) << demo.output;
    std::string json = demo.output.substr(0, demo.output.find('\n'));
    return nlohmann::json::parse(json);
  }

  // Checks the service's database against the report: every statistic the policy allowed
  // arrived exactly as sent (persistent ones at least once, held ones not at all), nothing it
  // refused arrived, and nothing else is there.
  void ExpectServiceHoldsWhatWasSent(const nlohmann::json& report) {
    std::vector<vynd::StoredStatistic> rows = StoredRows(root_ + "/service/vynd.db");
    std::map<uint32_t, std::vector<const vynd::StoredStatistic*>> by_id;
    for (const vynd::StoredStatistic& row : rows) {
      by_id[row.stat_id].push_back(&row);
    }
    size_t accounted = 0;
    for (const nlohmann::json& statistic : report.at("statistics")) {
      std::string key = statistic.at("key").get<std::string>();
      SCOPED_TRACE(key);
      uint32_t stat_id = static_cast<uint32_t>(
          std::stoul(statistic.at("stat_id").get<std::string>(), nullptr, 16));
      bool stream = !statistic.at("stream").get<std::string>().empty();
      std::vector<Bytes> sent = Payloads(statistic.at("sent_payloads"));
      std::vector<Bytes> dropped = Payloads(statistic.at("dropped_payloads"));
      EXPECT_EQ(sent.size(), static_cast<size_t>(statistic.at("sent").get<int64_t>()));
      EXPECT_EQ(sent.size() + dropped.size(),
                static_cast<size_t>(statistic.at("records").get<int64_t>()));

      std::vector<Bytes> received;
      for (const vynd::StoredStatistic* row : by_id[stat_id]) {
        received.push_back(row->payload);
        EXPECT_EQ(row->service, statistic.at("service").get<std::string>());
        if (stat_id == vyn::kEncryptedStatisticId) {
          EXPECT_EQ(row->form, vyn::kPayloadEncrypted);
          EXPECT_EQ(row->key_id, 1u);
        } else {
          EXPECT_EQ(row->form, vyn::kPayloadScrambled);
        }
        EXPECT_EQ(row->kind, stream ? 66u : 0u);
        // The payload is the record in the binary form: "VYB", version 1, the type id.
        ASSERT_GE(row->payload.size(), 8u);
        EXPECT_EQ(std::string(row->payload.begin(), row->payload.begin() + 3), "VYB");
        uint32_t type_id = row->payload[4] | row->payload[5] << 8 | row->payload[6] << 16 |
                           static_cast<uint32_t>(row->payload[7]) << 24;
        EXPECT_EQ(type_id, stat_id);
      }
      accounted += received.size();

      std::set<Bytes> refused(dropped.begin(), dropped.end());
      for (const Bytes& payload : received) {
        EXPECT_EQ(refused.count(payload), 0u) << "a record the policy refused arrived";
      }
      if (statistic.at("held").get<bool>()) {
        EXPECT_TRUE(received.empty()) << "a record held in its queue arrived";
      } else if (stream) {
        std::set<Bytes> distinct(received.begin(), received.end());
        EXPECT_EQ(distinct, std::set<Bytes>(sent.begin(), sent.end()));
      } else {
        std::sort(received.begin(), received.end());
        std::sort(sent.begin(), sent.end());
        EXPECT_EQ(received, sent);
      }
    }
    EXPECT_EQ(accounted, rows.size()) << "the service holds statistics the demo never sent";
  }

  // Checks the service's P2P store against the report: it holds exactly the files the report
  // says were uploaded, each with the digest of the file the demo wrote, and the cache is empty.
  void ExpectServiceHoldsTheUploadedFiles(const nlohmann::json& report) {
    std::map<std::string, std::string> expected;
    for (const nlohmann::json& file : report.at("files").at("objects")) {
      std::string name = file.at("name").get<std::string>();
      SCOPED_TRACE(name);
      std::string md5 = Md5Hex(ReadAll(file.at("path").get<std::string>()));
      EXPECT_EQ(file.at("md5").get<std::string>(), md5);
      if (file.at("uploaded").get<bool>()) {
        expected[md5] = md5;
        EXPECT_EQ(file.at("service_md5").get<std::string>(), md5);
      }
    }
    EXPECT_EQ(StoredFiles(root_), expected);
    for (const auto& entry : std::filesystem::directory_iterator(root_ + "/p2p_cache")) {
      EXPECT_EQ(entry.path().filename(), "p2p_meta.xml") << "an object is left in the cache";
    }
  }

  vyn_test::TempDir dir_;
  std::string root_ = dir_.path() + "/root";
};

TEST_F(DemoCliTest, TheServiceReceivesWhatThePolicyAllowsAcrossTheRestart) {
  nlohmann::json report = RunDemo("");
  EXPECT_TRUE(report.at("verified").get<bool>());
  EXPECT_TRUE(report.at("restart").at("module_unloadable").get<bool>());
  ExpectServiceHoldsWhatWasSent(report);

  auto statistics = StatisticsByKey(report);
  ASSERT_EQ(statistics.size(), 7u);
  auto reasons = [&](const std::string& key) {
    std::map<std::string, int64_t> counts;
    for (const auto& [reason, count] : statistics.at(key)->at("drop_reasons").items()) {
      counts[reason] = count.get<int64_t>();
    }
    return counts;
  };
  auto field = [&](const std::string& key, const std::string& name) {
    return statistics.at(key)->at(name).get<int64_t>();
  };
  // No restriction this machine falls under: everything goes.
  EXPECT_EQ(field("DemoLaunch", "sent"), field("DemoLaunch", "records"));
  EXPECT_EQ(field("0x1b94b70b", "sent"), field("0x1b94b70b", "records"));
  // Sampling at 50 %: some records pass the draw, the others are refused for it.
  int64_t sampled = field("DemoFeature", "sent");
  EXPECT_GT(sampled, 0);
  EXPECT_LT(sampled, field("DemoFeature", "records"));
  EXPECT_EQ(reasons("DemoFeature"),
            (std::map<std::string, int64_t>{
                {"ProbabilityCheck failed", field("DemoFeature", "records") - sampled}}));
  // 20 records a day: the window's count survived the restart (15 records in each run).
  EXPECT_EQ(field("DemoError", "sent"), 20);
  EXPECT_EQ(
      reasons("DemoError"),
      (std::map<std::string, int64_t>{{"AmountCheck failed", field("DemoError", "records") - 20}}));
  // 10 % of the machines, and this one is not among them.
  EXPECT_EQ(field("DemoRegional", "sent"), 0);
  EXPECT_EQ(reasons("DemoRegional"),
            (std::map<std::string, int64_t>{
                {"UserPercentCheck failed", field("DemoRegional", "records")}}));
  // Not in the settings: the sender itself drops it.
  EXPECT_EQ(field("DemoUnlisted", "sent"), 0);
  EXPECT_EQ(reasons("DemoUnlisted"),
            (std::map<std::string, int64_t>{
                {"User is not a member of VYN", field("DemoUnlisted", "records")}}));
  // The persistent stream: the first run's records (all of them, unless a send cycle began
  // before the restart) waited in the queues while no module ran.
  EXPECT_EQ(field("DemoQueued", "queued"), field("DemoQueued", "records"));
  EXPECT_GT(report.at("restart").at("queued_items").get<int64_t>(), 0);
  EXPECT_LE(report.at("restart").at("queued_items").get<int64_t>(),
            field("DemoQueued", "records") / 2);
}

TEST_F(DemoCliTest, EveryFileEndsWhereTheRulesSayAndTheServiceHoldsTheUploadedOnes) {
  nlohmann::json report = RunDemo("");
  EXPECT_TRUE(report.at("verified").get<bool>());
  const nlohmann::json& road = report.at("files");
  EXPECT_TRUE(road.at("verified").get<bool>());
  ExpectServiceHoldsTheUploadedFiles(report);

  struct Case {
    std::string name;
    std::string expected;
    std::vector<std::string> stores;
    bool uploaded;
    std::string refusal;
  };
  const Case cases[] = {
      {"notes.txt", "uploaded", {"stored"}, true, ""},
      {"photo.raw", "uploaded", {"stored"}, true, ""},
      {"archive.bin",
       "too_large",
       {"too_large"},
       false,
       "larger than the cache's file limit of 5242880 bytes"},
      {"report.doc", "uploaded", {"stored", "already_cached"}, true, ""},
      {"contract.pdf", "reviewed", {"stored"}, false, ""},
      {"scratch.tmp",
       "dropped",
       {"dropped"},
       false,
       "the send checker dropped it (drop by p2p_rule.10)"},
      {"setup.exe", "uploaded", {"stored"}, true, ""},
  };
  auto files = FilesByName(report);
  ASSERT_EQ(files.size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const nlohmann::json& file = *files.at(c.name);
    EXPECT_EQ(file.at("expected"), c.expected);
    EXPECT_EQ(file.at("stores").get<std::vector<std::string>>(), c.stores);
    EXPECT_EQ(file.at("uploaded").get<bool>(), c.uploaded);
    EXPECT_EQ(file.at("refusal").is_null() ? "" : file.at("refusal").get<std::string>(), c.refusal);
    EXPECT_TRUE(file.at("verified").get<bool>()) << file.at("fault");
  }
  EXPECT_GT(files.at("photo.raw")->at("size").get<int64_t>(), 1 << 20);

  // The object that needs the user's confirmation waited across the restart, a pass offered
  // it, and the user's side read back exactly the file before removing it.
  const nlohmann::json& contract = *files.at("contract.pdf");
  EXPECT_EQ(contract.at("state_at_rest"), "waiting");
  EXPECT_EQ(contract.at("offered"), "pass");
  const nlohmann::json& review = contract.at("review");
  EXPECT_TRUE(review.at("listed").get<bool>());
  EXPECT_EQ(review.at("info"), "contract.pdf");
  EXPECT_EQ(review.at("body_md5"), Md5Hex(ReadAll(contract.at("path").get<std::string>())));
  EXPECT_EQ(review.at("body_bytes"), contract.at("size"));
  EXPECT_TRUE(review.at("removed").get<bool>());
  EXPECT_TRUE(contract.at("withdrawn").get<bool>());
  // The P2P sender's Send passes over the file beside the licence file.
  EXPECT_EQ(files.at("setup.exe")->at("direct_send"), "skipped");
  EXPECT_TRUE(std::filesystem::exists(
      std::filesystem::path(files.at("setup.exe")->at("path").get<std::string>()).parent_path() /
      "licence.txt"));

  // The restart kept the five stored objects with their cache files; the first pass uploaded
  // four and offered one, the second found nothing left.
  EXPECT_EQ(road.at("restart"),
            (nlohmann::json{
                {"catalog_entries", 5}, {"cache_files", 5}, {"known_after", 5}, {"kept", true}}));
  ASSERT_EQ(road.at("passes").size(), 2u);
  EXPECT_EQ(road.at("passes").at(0).at("uploads"), 4);
  EXPECT_EQ(road.at("passes").at(0).at("offered"), 1);
  EXPECT_EQ(road.at("passes").at(0).at("cached_after"), 1);
  EXPECT_EQ(road.at("passes").at(1).at("cached_before"), 0);
  EXPECT_EQ(road.at("passes").at(1).at("uploads"), 0);
  // Both passes were runs of the module's storage send task under the host's task manager.
  EXPECT_EQ(road.at("passes").at(0).at("run"), 1);
  EXPECT_EQ(road.at("passes").at(1).at("run"), 2);
  std::string trace = ReadAll(root_ + "/vynhost.log");
  EXPECT_NE(trace.find("storage send task: run 2 ended: result 0x00000000"), std::string::npos);
  EXPECT_NE(trace.find("P2P stor task "), std::string::npos);
}

TEST_F(DemoCliTest, TheTextShowsTheStatisticsAndTheFilesTables) {
  ProcessResult demo = RunCommand(CliWithModule() + " demo --data " + ShellQuote(root_));
  EXPECT_EQ(demo.exit_code, 0) << demo.output;
  for (const char* text : {"STATISTIC      STAT ID", "FILE              SIZE MD5", "contract.pdf",
                           "read back and removed by the user", "Verification passed"}) {
    EXPECT_NE(demo.output.find(text), std::string::npos) << text << "\n" << demo.output;
  }
}

TEST_F(DemoCliTest, RecordsQueuedWhileTheServiceRefusesAreSentAgainAndNoneIsLost) {
  nlohmann::json report = RunDemo("--refuse-first 40");
  EXPECT_TRUE(report.at("verified").get<bool>());
  EXPECT_EQ(report.at("service_refusals").get<int64_t>(), 40);
  ExpectServiceHoldsWhatWasSent(report);

  // The service refused 40 requests, all of them queued records (kind 66).
  std::ifstream log(root_ + "/service/vynd.log");
  int refusals = 0;
  for (std::string line; std::getline(log, line);) {
    if (line.find("refusing mode") != std::string::npos) {
      ++refusals;
      EXPECT_NE(line.find("kind=66"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(refusals, 40);
}

TEST_F(DemoCliTest, TheMembershipAndPermissionOfTheSettingsRefuseWhatTakesPartInVyn) {
  struct Case {
    std::string environment;
    std::string check;
    std::string reason;
  };
  const Case cases[] = {
      {"VYNHOST_MEMBER=false", "member", "User is not a member of VYN"},
      {"VYNHOST_PERMITTED=false", "permitted", "Statistics disabled by product"},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment);
    root_ = dir_.path() + "/root" + std::to_string(++run);
    nlohmann::json report = RunDemo("", c.environment);
    EXPECT_TRUE(report.at("verified").get<bool>());
    EXPECT_FALSE(report.at("checks").at(c.check).get<bool>());
    ExpectServiceHoldsWhatWasSent(report);
    EXPECT_TRUE(StoredRows(root_ + "/service/vynd.db").empty());
    // The send policy refuses the storage's statistic as well: no file is stored or uploaded.
    ExpectServiceHoldsTheUploadedFiles(report);
    EXPECT_TRUE(StoredFiles(root_).empty());
    for (const auto& [name, file] : FilesByName(report)) {
      SCOPED_TRACE(name);
      EXPECT_EQ(file->at("expected"), "refused_by_policy");
      EXPECT_TRUE(file->at("verified").get<bool>()) << file->at("fault");
      EXPECT_EQ(file->at("refusal"),
                "the send policy does not let \"P2PStorSend\" go (" + c.reason + ")");
    }
    for (const auto& [key, statistic] : StatisticsByKey(report)) {
      SCOPED_TRACE(key);
      // The share-of-machines rule comes before both checks; the unlisted statistic is dropped
      // by the sender, whose membership question the policy cannot answer for it.
      std::string reason = key == "DemoRegional"   ? "UserPercentCheck failed"
                           : key == "DemoUnlisted" ? "User is not a member of VYN"
                                                   : c.reason;
      EXPECT_EQ((*statistic).at("sent").get<int64_t>(), 0);
      std::map<std::string, int64_t> reasons;
      for (const auto& [text, count] : (*statistic).at("drop_reasons").items()) {
        reasons[text] = count.get<int64_t>();
      }
      EXPECT_EQ(
          reasons,
          (std::map<std::string, int64_t>{{reason, (*statistic).at("records").get<int64_t>()}}));
    }
  }
}

TEST_F(DemoCliTest, WhileTheStatusCheckSaysNoTheStreamStaysQueuedUntilTheDrainSendsIt) {
  nlohmann::json report = RunDemo("", "VYNHOST_STATUS_OK=false");
  EXPECT_TRUE(report.at("verified").get<bool>());
  EXPECT_NE(report.at("queue_held_by").get<std::string>().find("status_ok = false"),
            std::string::npos);
  ExpectServiceHoldsWhatWasSent(report);
  const nlohmann::json& queued = *StatisticsByKey(report).at("DemoQueued");
  EXPECT_TRUE(queued.at("held").get<bool>());
  EXPECT_EQ(queued.at("received").get<int64_t>(), 0);
  EXPECT_EQ(queued.at("queued").get<int64_t>(), queued.at("records").get<int64_t>());
  EXPECT_EQ(report.at("items_left").get<int64_t>(), queued.at("queued").get<int64_t>());
  EXPECT_TRUE(StatisticsByKey(report).at("DemoLaunch")->at("verified").get<bool>())
      << "direct statistics do not ask the status check";

  // What the demo says to do: drain the data root to a service that runs, here on the demo's
  // own database.
  vynd::ServiceConfig config;
  config.database_path = root_ + "/service/vynd.db";
  std::unique_ptr<vynd::Service> service = vynd::Service::Start(config, {});
  ProcessResult drain =
      RunCommand("VYNHOST_TRACE_LEVEL=0 " + CliWithModule() + " queue --drain --json --data " +
                 ShellQuote(root_) + " --service-url " + service->base_url());
  ASSERT_EQ(drain.exit_code, 0) << drain.output;
  nlohmann::json drained = nlohmann::json::parse(drain.output.substr(0, drain.output.find('\n')));
  EXPECT_EQ(drained.at("sent").get<int64_t>(), queued.at("queued").get<int64_t>());
  EXPECT_EQ(drained.at("items").get<int64_t>(), 0);
  vynd::StatisticsFilter filter;
  filter.stat_id =
      static_cast<uint32_t>(std::stoul(queued.at("stat_id").get<std::string>(), nullptr, 16));
  filter.limit = vynd::kMaxListLimit;
  std::set<Bytes> arrived;
  for (const vynd::StoredStatistic& row : service->List(filter)) {
    EXPECT_EQ(row.kind, 66u);
    arrived.insert(row.payload);
  }
  std::vector<Bytes> sent = Payloads(queued.at("sent_payloads"));
  EXPECT_EQ(arrived, std::set<Bytes>(sent.begin(), sent.end()));
}

TEST_F(DemoCliTest, BadDataRootAndOptionsAreRefusedClearly) {
  std::ofstream(dir_.path() + "/occupied.txt") << "x";
  ProcessResult occupied = RunCommand(CliCommand() + " demo --data " + ShellQuote(dir_.path()));
  EXPECT_EQ(occupied.exit_code, 1);
  EXPECT_NE(occupied.output.find("is not an empty folder"), std::string::npos) << occupied.output;
  EXPECT_TRUE(std::ifstream(dir_.path() + "/occupied.txt").good());

  EXPECT_EQ(RunCommand(CliCommand() + " demo --refuse-first 5000").exit_code, 2);
  EXPECT_EQ(RunCommand(CliCommand() + " demo --timeout 0").exit_code, 2);
  struct Case {
    std::string command;
    std::string message;
  };
  const Case refused[] = {
      {"VYNHOST_SERVICE_URL=http://127.0.0.1:1/ " + CliCommand() + " demo",
       "does not use service_url = http://127.0.0.1:1/"},
      {"VYNHOST_SENDING_ALLOWED=false " + CliCommand() + " demo --refuse-first 5",
       "--refuse-first needs the queue sender to send, but sending_allowed = false"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.command);
    ProcessResult result = RunCommand(c.command + " --data " + ShellQuote(root_));
    EXPECT_EQ(result.exit_code, 1) << result.output;
    EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
    EXPECT_FALSE(std::filesystem::exists(root_)) << "nothing made before the settings are checked";
  }
  ProcessResult help = RunCommand(CliCommand() + " demo --help");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.output.find("--refuse-first"), std::string::npos);
}

}  // namespace
}  // namespace vyn_e2e
