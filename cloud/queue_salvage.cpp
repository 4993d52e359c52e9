#include "cloud/queue_salvage.h"

#include <limits>
#include <set>

#include "ozo/exception.h"

namespace cloud {
namespace {

// How a read of rows from an id on begins.
enum class Probe { kRow, kEnd, kUnreadable };

// One step of `scan`: kRow, kEnd, or kUnreadable when SQLite fails to read.
Probe StepOf(SqliteStatement::Scope& scan) {
  try {
    return scan.Step() ? Probe::kRow : Probe::kEnd;
  } catch (const ozo::ResultCodeException&) {
    return Probe::kUnreadable;
  }
}

// How a read of `select` from id `from` begins.
Probe ProbeFrom(SqliteStatement& select, int64_t from) {
  SqliteStatement::Scope scan(select);
  scan.Bind(1, from);
  return StepOf(scan);
}

// The first id above `bad` (from which reading fails) from which reading works, found by
// doubling and then halving; 0 when there is none up to the largest id.
int64_t FirstReadableAfter(SqliteStatement& select, int64_t bad) {
  int64_t good = 0;
  for (int64_t distance = 1;; distance *= 2) {
    if (bad > std::numeric_limits<int64_t>::max() - distance) {
      return 0;
    }
    int64_t id = bad + distance;
    if (ProbeFrom(select, id) != Probe::kUnreadable) {
      good = id;
      break;
    }
    if (distance > std::numeric_limits<int64_t>::max() / 2) {
      return 0;
    }
    bad = id;
  }
  while (good - bad > 1) {
    int64_t middle = bad + (good - bad) / 2;
    (ProbeFrom(select, middle) == Probe::kUnreadable ? bad : good) = middle;
  }
  return good;
}

// What a scan of a table skipped.
struct Skipped {
  uint64_t ids = 0;
  bool newest = false;  // everything after the last row read
  int64_t last_id = 0;
};

// Calls `take` with each readable row of `select` (rows with id >= ?1 in id order, the id
// first), skipping the unreadable stretches.
template <class Take>
Skipped ReadReadable(SqliteStatement& select, Take&& take) {
  Skipped skipped;
  int64_t from = 1;
  for (;;) {
    bool first = true;
    Probe step = Probe::kEnd;
    {
      SqliteStatement::Scope scan(select);
      scan.Bind(1, from);
      while ((step = StepOf(scan)) == Probe::kRow) {
        skipped.last_id = scan.Int(0);
        take(scan);
        first = false;
      }
    }
    if (step == Probe::kEnd) {
      return skipped;
    }
    // Reading failed after the last row read; when it failed at once, from `from` on.
    int64_t bad = first ? from : skipped.last_id + 1;
    if (!first && ProbeFrom(select, bad) != Probe::kUnreadable) {
      from = bad;  // the failure was the row's own: read on from it
      continue;
    }
    int64_t good = FirstReadableAfter(select, bad);
    if (good == 0) {
      skipped.newest = true;
      return skipped;
    }
    skipped.ids += static_cast<uint64_t>(good - 1 - skipped.last_id);
    from = good;
  }
}

}  // namespace

SalvageCount SalvageQueueDatabase(const std::string& damaged, SqliteDb& target) {
  SalvageCount count;
  std::unique_ptr<SqliteDb> old;
  std::unique_ptr<SqliteStatement> queues;
  std::unique_ptr<SqliteStatement> items;
  try {
    old = std::make_unique<SqliteDb>(damaged, SqliteAccess::kReadWriteExisting);
    old->KeepFilesOnClose();
    old->Execute("PRAGMA query_only = ON");
    queues = std::make_unique<SqliteStatement>(
        *old, "SELECT id, owner, name FROM queues WHERE id >= ?1 ORDER BY id");
    items = std::make_unique<SqliteStatement>(
        *old, "SELECT id, queue_id, length(data), data FROM items WHERE id >= ?1 ORDER BY id");
  } catch (const ozo::ResultCodeException&) {
    return count;
  }
  count.readable = true;

  SqliteTransactionStatements transaction_statements(target);
  SqliteStatement insert_queue(target, "INSERT INTO queues(id, owner, name) VALUES(?1, ?2, ?3)");
  SqliteStatement insert_item(target, "INSERT INTO items(id, queue_id, data) VALUES(?1, ?2, ?3)");
  SqliteTransaction transaction(transaction_statements);

  std::set<int64_t> queue_ids;
  ReadReadable(*queues, [&](SqliteStatement::Scope& row) {
    SqliteStatement::Scope(insert_queue)
        .Bind(1, row.Int(0))
        .Bind(2, row.Text(1))
        .Bind(3, row.Text(2))
        .Run();
    queue_ids.insert(row.Int(0));
  });
  Skipped skipped = ReadReadable(*items, [&](SqliteStatement::Scope& row) {
    ozo::types::byte_range_t data = row.Blob(3);
    if (queue_ids.count(row.Int(1)) == 0 || static_cast<int64_t>(data.size()) != row.Int(2)) {
      ++count.lost;  // its queue, or its bytes on an overflow page, could not be read
      return;
    }
    SqliteStatement::Scope(insert_item).Bind(1, row.Int(0)).Bind(2, row.Int(1)).Bind(3, data).Run();
    ++count.kept;
    count.last_kept_id = row.Int(0);
  });
  transaction.Commit();
  count.lost += skipped.ids;
  count.lost_newest = skipped.newest;
  return count;
}

}  // namespace cloud
