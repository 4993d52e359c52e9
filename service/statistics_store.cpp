/*
 * Stores statistics in shared commits and reads them back by filter. Add queues a pointer to a
 * record on its own stack; then either another caller writes that row, or this one takes the whole
 * queue and writes it. Outcomes travel back through those records. pending_mutex_ guards the queue
 * and the outcomes, db_mutex_ the connection and its statements. pending_mutex_ may be taken while
 * db_mutex_ is held, never the other way round, which rules out a deadlock between them.
 */
#include "service/statistics_store.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "cloud/sqlite_checkpointer.h"
#include "cloud/sqlite_db.h"
#include "cloud/sqlite_schema.h"
#include "ozo/exception.h"
#include "ozo/text.h"

namespace vynd {
namespace {

// The service name is a blob: it may hold any bytes, and blobs compare byte by byte.
constexpr cloud::SqliteSchema kSchema = {
    .what = "statistics database",
    .reader = "service",
    .tables = R"sql(
CREATE TABLE IF NOT EXISTS statistics(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  received_ms INTEGER NOT NULL,
  service BLOB NOT NULL,
  session TEXT NOT NULL,
  kind INTEGER NOT NULL,
  stat_id INTEGER NOT NULL,
  form INTEGER NOT NULL,
  key_id INTEGER NOT NULL,
  payload BLOB NOT NULL);
CREATE INDEX IF NOT EXISTS statistics_by_stat_id ON statistics(stat_id);
)sql",
    .version = 1,
};

// Longest a caller waits awake for the batch being written before it sleeps.
constexpr std::chrono::microseconds kAwakeWait(200);

// Raises `code` with `text`.
[[noreturn]] void Raise(ozo::ResultCode code, std::string_view text,
                        ozo::SourceLocation where = ozo::SourceLocation::Current()) {
  throw ozo::SystemException(code, where.file, where.line, ozo::FromUtf8(text));
}

}  // namespace

// The statements are shared by all calls, so they are used only under db_mutex_. In the listing, a
// NULL ?2 or ?3 makes its condition true for every row. Since rows come in id order above ?1,
// passing the last id of one page as the next after_id continues without repeating a row.
struct StatisticsStore::Statements {
  explicit Statements(cloud::SqliteDb& db)
      : transaction(db),
        insert(db,
               "INSERT INTO statistics(received_ms, service, session, kind, stat_id, form, "
               "key_id, payload) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"),
        list(db,
             "SELECT id, received_ms, service, session, kind, stat_id, form, key_id, payload "
             "FROM statistics WHERE id > ?1 AND (?2 IS NULL OR service = ?2) "
             "AND (?3 IS NULL OR stat_id = ?3) ORDER BY id LIMIT ?4") {}

  cloud::SqliteTransactionStatements transaction;
  cloud::SqliteStatement insert;
  cloud::SqliteStatement list;
};

// One caller's row on its way into the database, and how it ended.
struct StatisticsStore::PendingAdd {
  // A reference suffices because Add keeps its caller's statistic alive until the row is settled.
  const StoredStatistic& statistic;
  // Set under pending_mutex_ together with the id or the error, so whoever sees it true also sees
  // the outcome.
  bool settled = false;
  int64_t id = 0;
  std::exception_ptr error;
};

StatisticsStore::StatisticsStore(const std::string& path) {
  // SQLite takes an empty name for a temporary database that is deleted on closing, so rows would
  // be lost without an error.
  if (path.empty()) {
    Raise(ozo::rcInvalidArgument, "The path of the statistics database is empty");
  }
  db_ = cloud::OpenSqliteDatabase(path, kSchema);
  // Comes after opening, which supplies the connection and the table that the SQL names.
  statements_ = std::make_unique<Statements>(*db_);
  checkpointer_ = std::make_unique<cloud::SqliteCheckpointer>(*db_, path);
}

// Defined here because the header only declares the types its unique_ptr members own. Members go
// in reverse order: checkpointer and statements before the connection they refer to.
StatisticsStore::~StatisticsStore() = default;

int64_t StatisticsStore::Add(const StoredStatistic& statistic) {
  PendingAdd mine{statistic, false, 0, nullptr};
  std::unique_lock lock(pending_mutex_);
  pending_.push_back(&mine);
  // Either the caller writing now takes this row into its next batch, or this caller writes.
  auto written = [&] { return mine.settled || !writing_; };
  if (!written()) {
    // A batch takes tens of microseconds: waiting that long awake is cheaper than sleeping and
    // being woken, which costs as much again on a virtual machine.
    uint64_t seen = batches_written_.load(std::memory_order_acquire);
    lock.unlock();
    auto until = std::chrono::steady_clock::now() + kAwakeWait;
    // The count only ends the spinning early. This row was queued after the current batch was
    // taken, so it still needs the next one, and the wait below decides who writes it.
    while (batches_written_.load(std::memory_order_acquire) == seen &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    lock.lock();
  }
  batch_done_.wait(lock, written);
  if (!mine.settled) {
    std::vector<PendingAdd*> batch;
    // An unsettled row with no writer active is still queued, so the swap takes this caller's row
    // along with the others.
    batch.swap(pending_);
    // Set before unlocking, so callers arriving during the write queue up for the next batch.
    writing_ = true;
    lock.unlock();
    {
      std::lock_guard db_lock(db_mutex_);
      WriteBatch(batch);
    }
    lock.lock();
    writing_ = false;
    batches_written_.fetch_add(1, std::memory_order_release);
    lock.unlock();
    // Wakes all: those whose rows were written return, and one of the others becomes the next
    // writer.
    batch_done_.notify_all();
  }
  if (mine.error) {
    std::rethrow_exception(mine.error);
  }
  return mine.id;
}

// Recurses at most one level, because a batch of one records its error and returns. If the second
// of three rows fails, the joint attempt is followed by three single ones: two rows are stored and
// one caller gets the exception.
void StatisticsStore::WriteBatch(const std::vector<PendingAdd*>& batch) {
  try {
    WriteTogether(batch);
    return;
  } catch (...) {
    if (batch.size() == 1) {
      std::lock_guard lock(pending_mutex_);
      batch.front()->error = std::current_exception();
      batch.front()->settled = true;
      return;
    }
  }
  // One row that cannot be written must not cost the others theirs.
  for (PendingAdd* entry : batch) {
    WriteBatch({entry});
  }
}

void StatisticsStore::WriteTogether(const std::vector<PendingAdd*>& batch) {
  // Ids wait here until the commit; published earlier, they could name rows that a failed
  // transaction never stored.
  std::vector<int64_t> ids;
  ids.reserve(batch.size());
  cloud::SqliteTransaction transaction(statements_->transaction);
  for (const PendingAdd* entry : batch) {
    const StoredStatistic& statistic = entry->statistic;
    cloud::SqliteStatement::Scope run(statements_->insert);
    run.Bind(1, statistic.received_ms)
        .Bind(2, ozo::types::ByteRange(statistic.service))
        .Bind(3, std::string_view(statistic.session))
        .Bind(4, int64_t{statistic.kind})
        .Bind(5, int64_t{statistic.stat_id})
        .Bind(6, int64_t{statistic.form})
        .Bind(7, int64_t{statistic.key_id})
        .Bind(8, ozo::types::ByteRange(statistic.payload));
    run.Run();
    // Must be read before the next insert replaces it.
    ids.push_back(db_->LastInsertId());
  }
  transaction.Commit();
  std::lock_guard lock(pending_mutex_);
  for (size_t i = 0; i < batch.size(); ++i) {
    batch[i]->id = ids[i];
    batch[i]->settled = true;
  }
}

std::vector<StoredStatistic> StatisticsStore::List(const StatisticsFilter& filter) const {
  std::lock_guard lock(db_mutex_);
  cloud::SqliteStatement::Scope run(statements_->list);
  // Parameters left unbound are NULL: that field is not filtered.
  run.Bind(1, filter.after_id);
  if (filter.service) {
    run.Bind(2, ozo::types::ByteRange(*filter.service));
  }
  if (filter.stat_id) {
    run.Bind(3, int64_t{*filter.stat_id});
  }
  // Caps filters built in code too: a limit of 10005 becomes 10000.
  run.Bind(4, int64_t{std::min(filter.limit, kMaxListLimit)});
  std::vector<StoredStatistic> rows;
  while (run.Step()) {
    StoredStatistic& row = rows.emplace_back();
    row.id = run.Int(0);
    row.received_ms = run.Int(1);
    ozo::types::byte_range_t service = run.Blob(2);
    // Copied because SQLite keeps a column's bytes valid only until the next step.
    row.service.assign(service.begin(), service.end());
    row.session = std::string(run.Text(3));
    row.kind = static_cast<uint32_t>(run.Int(4));
    row.stat_id = static_cast<uint32_t>(run.Int(5));
    row.form = static_cast<uint32_t>(run.Int(6));
    row.key_id = static_cast<uint32_t>(run.Int(7));
    ozo::types::byte_range_t payload = run.Blob(8);
    row.payload.assign(payload.begin(), payload.end());
  }
  return rows;
}

}  // namespace vynd
