// Many senders, listings and mode switches at once against one service, then a stop; many P2P
// uploaders at once against its store; many writers at once into the statistics store, whose
// rows are committed in shared batches.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/service/p2p_test_client.h"

#include "ozo/exception.h"
#include "service/statistics_store.h"
#include "service/vynd_service.h"
#include "tests/support/common/temp_dir.h"
#include "tests/support/service/raw_http_connection.h"
#include "tests/support/service/test_envelopes.h"

namespace vynd {
namespace {

// Four senders make 160 requests while another thread switches the mode and lists. Each request
// must end as either a stored row or a refusal.
TEST(VyndStressTest, ConcurrentSendsListingsAndModeSwitchesLoseNothing) {
  constexpr int kSenders = 4;
  constexpr int kSendsEach = 40;
  vyn_test::TempDir dir;
  vynd_test::TestKeyPair keys;
  ServiceConfig config;
  config.database_path = dir.NarrowPath("vynd.db");
  auto service = Service::Start(config, {});
  auto client = vynd_test::StartClient(service->base_url(), keys);
  // All sender threads share this one sender, so the client is used concurrently as well.
  ozo::ref_ptr<ozo::ISyncBufferSender> sync = client->sync_sender();

  std::atomic<int> accepted{0};
  std::atomic<int> refused{0};
  std::atomic<bool> sending{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kSenders; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSendsEach; ++i) {
        std::string body = vynd_test::Encode(vynd_test::ScrambledEnvelope(
            static_cast<uint32_t>(t), vynd_test::Bytes(std::to_string(i))));
        ozo::types::byte_range_t range = ozo::types::ByteRange(body);
        ozo::ResultCode rc =
            sync->MakeSyncRequest(ozo::types::string_t("S"), nullptr, &range, nullptr, nullptr, 0);
        (rc == ozo::rcOk ? accepted : refused)++;
        // Refusal by the mode is the only failure allowed; a time-out or a broken connection would
        // fail the test.
        EXPECT_TRUE(rc == ozo::rcOk || rc == ozo::rcNotReady) << rc;
      }
    });
  }
  std::thread switcher([&] {
    for (uint32_t round = 0; sending; ++round) {
      // Accept may replace a RefuseNext(1) before any request has used it, so the number of
      // refusals varies from run to run and only totals are checked.
      service->SetMode(round % 2 == 0 ? ServiceMode::RefuseNext(1) : ServiceMode::Accept());
      EXPECT_LE(service->List({}).size(), static_cast<size_t>(kSenders * kSendsEach));
    }
  });
  for (std::thread& thread : threads) {
    thread.join();
  }
  // Cleared only after the senders have finished, so switching covers all the sends, and before
  // the join, because the switcher loops until then.
  sending = false;
  switcher.join();

  EXPECT_EQ(accepted + refused, kSenders * kSendsEach);
  StatisticsFilter all;
  // Raises the default row limit so that the count covers all the rows.
  all.limit = kMaxListLimit;
  // Every rcOk must stand for exactly one row, and no refused request may have left one.
  EXPECT_EQ(service->List(all).size(), static_cast<size_t>(accepted.load()));
  client->Shutdown();
  service->Stop();
}

// Four uploaders send the blocks of their objects in shuffled order, so the store has to assemble
// objects from blocks that arrive out of order, twice or at the same time.
TEST(VyndStressTest, ConcurrentBlockUploadsAssembleEveryObject) {
  constexpr int kUploaders = 4;
  constexpr uint32_t kBlockSize = 4096;
  constexpr uint32_t kBlocks = 12;
  vyn_test::TempDir dir;
  vynd_test::TestKeyPair keys;
  ServiceConfig config;
  config.database_path = dir.NarrowPath("vynd.db");
  auto service = Service::Start(config, {});
  // One object of each uploader, and one that they all upload at once.
  std::vector<std::vector<uint8_t>> contents;
  // The `<=` makes five objects: 0 to 3 belong to one uploader each, and index 4 is the shared
  // one.
  for (uint32_t i = 0; i <= kUploaders; ++i) {
    // 12 * 4096 - 100 is 49052 bytes, so the last block is short: 49052 - 11 * 4096 = 3996 bytes.
    contents.push_back(vynd_test::TestContent(kBlocks * kBlockSize - 100, i));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kUploaders; ++t) {
    threads.emplace_back([&, t] {
      vynd_test::P2PTestClient client(service->base_url(), keys);
      // Seeded with the thread's number: each uploader has its own order, and a rerun shuffles the
      // same way.
      std::mt19937 shuffle(static_cast<uint32_t>(t));
      for (const std::vector<uint8_t>* content : {&contents[t], &contents[kUploaders]}) {
        std::vector<uint32_t> order(kBlocks);
        for (uint32_t n = 0; n < kBlocks; ++n) {
          order[n] = n;
        }
        std::shuffle(order.begin(), order.end(), shuffle);
        for (uint32_t number : order) {
          UploadFileBlockOzoEncrypted block = vynd_test::FileBlock(*content, kBlockSize, number);
          // The shared object's 12 blocks are sent 48 times in all, and a block the store already
          // has must be answered with rcOk too.
          EXPECT_EQ(client.Send(static_cast<UploadFileBlockOzo&>(block)), ozo::rcOk);
        }
      }
    });
  }
  std::atomic<bool> uploading{true};
  std::thread lister([&] {
    while (uploading) {
      // Even during the uploads the shared object must not show up as several entries.
      EXPECT_LE(service->ListP2PObjects().size(), contents.size());
    }
  });
  for (std::thread& thread : threads) {
    thread.join();
  }
  uploading = false;
  lister.join();

  std::vector<P2PObjectInfo> objects = service->ListP2PObjects();
  ASSERT_EQ(objects.size(), contents.size());
  for (const P2PObjectInfo& object : objects) {
    EXPECT_TRUE(object.complete);
    std::ifstream in(object.content_path, std::ios::binary);
    // Reads the whole file back, so the checks below are on the bytes on disk and not on what the
    // store reports.
    std::vector<uint8_t> stored{std::istreambuf_iterator<char>(in), {}};
    EXPECT_NE(std::find(contents.begin(), contents.end(), stored), contents.end());
    // The key's MD5 must be that of the assembled content; one block in the wrong place would
    // change it.
    EXPECT_EQ(Md5Of(stored), object.key.md5);
  }
  service->Stop();
}

TEST(VyndStressTest, KeptAliveIdleAndSlowConnectionsAtOnceThenAStop) {
  constexpr int kClients = 6;
  constexpr int kRequestsEach = 30;
  vyn_test::TempDir dir;
  ServiceConfig config;
  config.database_path = dir.NarrowPath("vynd.db");
  // Three workers face six busy clients and twenty idle connections, so the test passes only if
  // idle connections do not tie up the workers.
  config.limits.workers = 3;
  auto service = Service::Start(config, {});
  std::string statistic =
      vynd_test::Encode(vynd_test::ScrambledEnvelope(1, vynd_test::Bytes("kept alive")));
  std::string request =
      vynd_test::RawRequest("POST", "/v1/service/S?session=0123456789abcdef&kind=0", "", statistic);
  // Connections that hold slots without a request, and one half-sent head each.
  std::vector<std::unique_ptr<vynd_test::RawHttpConnection>> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(std::make_unique<vynd_test::RawHttpConnection>(service->port()));
    // Ten of the twenty stop in the middle of the request line; the other ten send nothing.
    if (i % 2 == 0) {
      idle.back()->Send("POST /v1/service/S?sess");
    }
  }
  std::atomic<int> stored{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&] {
      // One connection carries all 30 requests of a client, so each answer must leave it open for
      // the next.
      vynd_test::RawHttpConnection connection(service->port());
      for (int i = 0; i < kRequestsEach; ++i) {
        ASSERT_TRUE(connection.Send(request));
        ASSERT_EQ(vynd_test::StatusOf(connection.ReadAnswer()), 200);
        ++stored;
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(stored, kClients * kRequestsEach);
  EXPECT_EQ(service->List({}).size(), static_cast<size_t>(kClients * kRequestsEach));

  // A stop while clients keep sending on their kept-alive connections.
  std::atomic<bool> stopped{false};
  std::vector<std::unique_ptr<vynd_test::RawHttpConnection>> busy;
  threads.clear();
  for (int t = 0; t < kClients; ++t) {
    // Connected before the threads start, so that all six connections are already being made or
    // open when Stop is called.
    busy.push_back(std::make_unique<vynd_test::RawHttpConnection>(service->port()));
  }
  for (int t = 0; t < kClients; ++t) {
    threads.emplace_back([&, t] {
      // Ends at the first failed send, the first answer other than 200, or once `stopped` is set.
      // How a client is cut off depends on timing, so no result is checked.
      while (busy[t]->Send(request) && vynd_test::StatusOf(busy[t]->ReadAnswer()) == 200 &&
             !stopped) {
      }
    });
  }
  service->Stop();
  // Set only after Stop has returned, so the clients go on sending while it runs.
  stopped = true;
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const auto& connection : idle) {
    // Stop must also close connections that never completed a request, including those with half a
    // request line.
    EXPECT_TRUE(connection->AwaitClose());
  }
}

// Uses the store directly, without HTTP, so that eight writers meet in its shared batches.
TEST(VyndStressTest, ConcurrentAddsEachGetTheirOwnCommittedRow) {
  constexpr int kWriters = 8;
  constexpr int kAddsEach = 150;
  vyn_test::TempDir dir;
  StatisticsStore store(dir.NarrowPath("vynd.db"));
  // Sized before the threads start; each writer appends only to its own element, so no lock is
  // needed.
  std::vector<std::vector<int64_t>> ids(kWriters);
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kAddsEach; ++i) {
        StoredStatistic row;
        row.service = "S" + std::to_string(t);
        // The session holds the number of the add, which lets the check below match each returned
        // id to its row.
        row.session = std::to_string(i);
        row.stat_id = static_cast<uint32_t>(t);
        ids[t].push_back(store.Add(row));
      }
    });
  }
  std::thread lister([&] {
    for (int round = 0; round < 50; ++round) {
      // The default limit must hold however many of the 1200 rows are already stored.
      EXPECT_LE(store.List({}).size(), kDefaultListLimit);
    }
  });
  for (std::thread& thread : threads) {
    thread.join();
  }
  lister.join();

  // Every id a writer got names its own row, and one writer's rows are stored in its order.
  StatisticsFilter all;
  all.limit = kMaxListLimit;
  std::vector<StoredStatistic> rows = store.List(all);
  ASSERT_EQ(rows.size(), static_cast<size_t>(kWriters * kAddsEach));
  // Points into `rows`, which must stay unchanged while the map is in use.
  std::map<int64_t, const StoredStatistic*> by_id;
  for (const StoredStatistic& row : rows) {
    by_id[row.id] = &row;
  }
  for (int t = 0; t < kWriters; ++t) {
    // Equal ids would pass this check, but not the one on the session below, as one row holds only
    // one number.
    EXPECT_TRUE(std::is_sorted(ids[t].begin(), ids[t].end()));
    for (int i = 0; i < kAddsEach; ++i) {
      auto found = by_id.find(ids[t][i]);
      ASSERT_NE(found, by_id.end());
      EXPECT_EQ(found->second->service, "S" + std::to_string(t));
      EXPECT_EQ(found->second->session, std::to_string(i));
    }
  }
}

TEST(VyndStressTest, ARowThatCannotBeStoredFailsOnlyItsOwnAdd) {
  constexpr int kWriters = 8;
  constexpr int kAddsEach = 60;
  vyn_test::TempDir dir;
  std::string path = dir.NarrowPath("vynd.db");
  { StatisticsStore created(path); }
  // A trigger refuses the rows of session "bad", wherever they fall in a batch.
  sqlite3* db = nullptr;
  // The store above was created and closed first, so the table exists for the trigger to be
  // attached to.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  // RAISE(ABORT) undoes only the failing statement and keeps the transaction open, so the other
  // rows of the batch can still be committed.
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TRIGGER refuse BEFORE INSERT ON statistics WHEN NEW.session = "
                         "'bad' BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  StatisticsStore store(path);
  std::atomic<int> bad{0};
  std::atomic<int> refused{0};
  std::atomic<int> wrongly_refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kWriters; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kAddsEach; ++i) {
        StoredStatistic row;
        row.service = "S";
        // Every third add is bad, shifted by the writer's number so that bad and good rows mix in
        // the batches. That is 20 of each writer's 60, or 160 of 480.
        row.session = (i + t) % 3 == 0 ? "bad" : "good";
        bad += row.session == "bad" ? 1 : 0;
        try {
          // The exception must reach the thread whose own row was refused; one thrown for a good
          // row is counted in `wrongly_refused`.
          store.Add(row);
        } catch (const ozo::SystemException&) {
          (row.session == "bad" ? refused : wrongly_refused)++;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(refused, bad);
  EXPECT_EQ(wrongly_refused, 0);
  StatisticsFilter all;
  all.limit = kMaxListLimit;
  std::vector<StoredStatistic> rows = store.List(all);
  // 480 adds less 160 bad ones leave 320 rows, so no good row was lost with a bad neighbour.
  EXPECT_EQ(rows.size(), static_cast<size_t>(kWriters * kAddsEach - bad.load()));
  EXPECT_TRUE(std::none_of(rows.begin(), rows.end(),
                           [](const StoredStatistic& row) { return row.session == "bad"; }));
}

}  // namespace
}  // namespace vynd
