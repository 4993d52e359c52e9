// The cost of items through a persistent queue (AddData + GetNext + Ack) against a plain SQLite
// insert + delete of the same bytes with the same durability (WAL, synchronous NORMAL):
//
//   BM_QueueItemVersusPlainSqlite   one item at a time; the reported time is the queue's, the
//                                   counters give the plain time and the ratio
//   BM_QueueGroupedItems/N          kBatch items per iteration, added in one group and
//                                   acknowledged in one group, over N items already queued
//   BM_PlainSqliteItems/N           kBatch plain inserts and deletes, one transaction each,
//                                   over N rows already in the table: the baseline
//
// The counter rss_mib is the process's resident memory after the run.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <fstream>

#include "cloud/queue_factory_impl.h"
#include "ozo/ref_ptr.h"
#include "tests/support/common/temp_dir.h"
#include "vynclnt/queue_factory.h"
#include "vynclnt/queue_group.h"

namespace {

// Size of one item, about that of a statistics envelope.
constexpr size_t kItemSize = 256;
// Items per iteration of the grouped benchmark and its baseline, about a move of records.
constexpr int kBatch = 64;

// Stops the run when `ok` is false.
void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "queue_bench: %s failed\n", what);
    std::exit(1);
  }
}

// A table of blobs under an integer key, in the queue database's durability mode.
class PlainTable {
 public:
  explicit PlainTable(const std::filesystem::path& file) {
    Require(sqlite3_open(file.c_str(), &db_) == SQLITE_OK, "sqlite3_open");
    Require(sqlite3_exec(db_,
                         "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                         "CREATE TABLE items(id INTEGER PRIMARY KEY, data BLOB);",
                         nullptr, nullptr, nullptr) == SQLITE_OK,
            "plain schema");
    Require(sqlite3_prepare_v2(db_, "INSERT INTO items(data) VALUES(?1)", -1, &insert_, nullptr) ==
                SQLITE_OK,
            "prepare insert");
    Require(sqlite3_prepare_v2(db_, "DELETE FROM items WHERE id = ?1", -1, &erase_, nullptr) ==
                SQLITE_OK,
            "prepare delete");
  }
  ~PlainTable() {
    sqlite3_finalize(insert_);
    sqlite3_finalize(erase_);
    sqlite3_close(db_);
  }

  // Inserts `count` rows of `data` in one transaction, as a backlog.
  void Fill(const std::vector<unsigned char>& data, int count) {
    Require(sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
    for (int i = 0; i < count; ++i) {
      sqlite3_bind_blob(insert_, 1, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
      Require(sqlite3_step(insert_) == SQLITE_DONE, "insert");
      sqlite3_reset(insert_);
    }
    Require(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
  }

  // Inserts `data` and deletes it again, each in its own transaction.
  void InsertAndDelete(const std::vector<unsigned char>& data) {
    sqlite3_bind_blob(insert_, 1, data.data(), static_cast<int>(data.size()), SQLITE_STATIC);
    Require(sqlite3_step(insert_) == SQLITE_DONE, "insert");
    sqlite3_reset(insert_);
    sqlite3_bind_int64(erase_, 1, sqlite3_last_insert_rowid(db_));
    Require(sqlite3_step(erase_) == SQLITE_DONE, "delete");
    sqlite3_reset(erase_);
  }

 private:
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* erase_ = nullptr;
};

// Seconds that `work` takes.
template <class Work>
double Seconds(Work&& work) {
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_QueueItemVersusPlainSqlite(benchmark::State& state) {
  vyn_test::TempDir folder;
  ozo::ref_ptr<ozo::IQueueFactory> factory;
  Require(cloud::CreateQueueFactory(folder.NarrowPath("queues"), factory) == ozo::rcOk, "factory");
  ozo::ref_ptr<ozo::IQueueProducer> producer;
  Require(factory->CreateProducer("vynclnt", "bench", 0, producer.put()) == ozo::rcOk, "producer");
  ozo::ref_ptr<ozo::IAckConsumer> consumer;
  Require(factory->CreateAckConsumer("vynclnt", "bench", consumer.put()) == ozo::rcOk, "consumer");
  PlainTable plain(folder.NarrowPath("plain.db"));

  const std::vector<unsigned char> data(kItemSize, 0x5A);
  double queue_seconds = 0;
  double plain_seconds = 0;
  for (auto _ : state) {
    double queue = Seconds([&] {
      Require(producer->AddData(ozo::types::ByteRange(data)) == ozo::rcOk, "AddData");
      ozo::types::byte_range_t item{};
      uint64_t token = 0;
      Require(consumer->GetNext(item, token) == ozo::rcOk && item.size() == kItemSize, "GetNext");
      Require(consumer->Ack(token) == ozo::rcOk, "Ack");
    });
    plain_seconds += Seconds([&] { plain.InsertAndDelete(data); });
    queue_seconds += queue;
    state.SetIterationTime(queue);
  }
  auto items = static_cast<double>(state.iterations());
  state.counters["plain_us"] = plain_seconds / items * 1e6;
  state.counters["queue_us"] = queue_seconds / items * 1e6;
  state.counters["ratio"] = queue_seconds / plain_seconds;
}
BENCHMARK(BM_QueueItemVersusPlainSqlite)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Resident memory of the process in MiB.
double ResidentMib() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0;
  double resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// A queue "bench" under a fresh folder with `backlog` items already in it.
class GroupedQueue {
 public:
  GroupedQueue(const vyn_test::TempDir& folder, const std::vector<unsigned char>& data,
               int backlog) {
    Require(cloud::CreateQueueFactory(folder.NarrowPath("queues"), factory_) == ozo::rcOk,
            "factory");
    Require(ozo::Succeeded(factory_.As(group_)), "group");
    Require(factory_->CreateProducer("vynclnt", "bench", 0, producer_.put()) == ozo::rcOk,
            "producer");
    Require(factory_->CreateAckConsumer("vynclnt", "bench", consumer_.put()) == ozo::rcOk,
            "consumer");
    for (int done = 0; done < backlog; done += 1000) {
      Add(data, std::min(1000, backlog - done));
    }
  }

  // Adds `count` items of `data` in one group.
  void Add(const std::vector<unsigned char>& data, int count) {
    Require(group_->BeginGroup() == ozo::rcOk, "BeginGroup");
    for (int i = 0; i < count; ++i) {
      Require(producer_->AddData(ozo::types::ByteRange(data)) == ozo::rcOk, "AddData");
    }
    Require(group_->CommitGroup() == ozo::rcOk, "CommitGroup");
  }

  // Hands out the `count` oldest items and acknowledges them in one group.
  void TakeOldest(int count) {
    tokens_.clear();
    for (int i = 0; i < count; ++i) {
      ozo::types::byte_range_t item{};
      uint64_t token = 0;
      Require(consumer_->GetNext(item, token) == ozo::rcOk && item.size() == kItemSize, "GetNext");
      tokens_.push_back(token);
    }
    Require(group_->BeginGroup() == ozo::rcOk, "BeginGroup");
    for (uint64_t token : tokens_) {
      Require(consumer_->Ack(token) == ozo::rcOk, "Ack");
    }
    Require(group_->CommitGroup() == ozo::rcOk, "CommitGroup");
  }

 private:
  ozo::ref_ptr<ozo::IQueueFactory> factory_;
  ozo::ref_ptr<ozo::IQueueGroup> group_;
  ozo::ref_ptr<ozo::IQueueProducer> producer_;
  ozo::ref_ptr<ozo::IAckConsumer> consumer_;
  std::vector<uint64_t> tokens_;
};

// The backlogs the grouped benchmark and its baseline run over.
void Backlogs(benchmark::internal::Benchmark* bench) {
  bench->Arg(0)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
}

void BM_QueueGroupedItems(benchmark::State& state) {
  vyn_test::TempDir folder;
  const std::vector<unsigned char> data(kItemSize, 0x5A);
  GroupedQueue queue(folder, data, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    queue.Add(data, kBatch);
    queue.TakeOldest(kBatch);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["rss_mib"] = ResidentMib();
}
BENCHMARK(BM_QueueGroupedItems)->Apply(Backlogs);

void BM_PlainSqliteItems(benchmark::State& state) {
  vyn_test::TempDir folder;
  const std::vector<unsigned char> data(kItemSize, 0x5A);
  PlainTable plain(folder.NarrowPath("plain.db"));
  plain.Fill(data, static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      plain.InsertAndDelete(data);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["rss_mib"] = ResidentMib();
}
BENCHMARK(BM_PlainSqliteItems)->Apply(Backlogs);

}  // namespace
