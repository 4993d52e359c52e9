// The cost of one item through a persistent queue (AddData + GetNext + Ack) against a plain
// SQLite insert + delete of the same bytes with the same durability (WAL, synchronous NORMAL).
// The reported time is the queue's; the counters give the plain time and the ratio.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cloud/queue_factory_impl.h"
#include "ozo/ref_ptr.h"
#include "tests/support/common/temp_dir.h"
#include "vynclnt/queue_factory.h"

namespace {

// Size of one item, about that of a statistics envelope.
constexpr size_t kItemSize = 256;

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

}  // namespace
