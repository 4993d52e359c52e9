// Reading what is left of a damaged queue database: every queue and item that SQLite can still
// read is copied, in id order (so each queue keeps its order), into a new database, and the items
// on unreadable pages are counted as lost.
//
// Rows are read by id from a chosen id on. A read that fails marks an unreadable stretch after
// the last id read; the first id from which reading works again is found by probing ids at
// doubling distances and then halving the interval, so a damaged page costs a few dozen probes
// and every readable page before and after it is kept.
#ifndef CLOUD_QUEUE_SALVAGE_H_
#define CLOUD_QUEUE_SALVAGE_H_

#include <cstdint>
#include <string>

#include "cloud/sqlite_db.h"

namespace cloud {

// What a salvage kept and lost.
struct SalvageCount {
  // The old file could be read as a database at all.
  bool readable = false;
  // Items copied into the new database.
  uint64_t kept = 0;
  // Items lost: the ids skipped over unreadable stretches (exact while the ids there were
  // consecutive, as a queue's are) and the readable items of queues whose row was unreadable.
  uint64_t lost = 0;
  // The items after `last_kept_id` could not be read, so their number is not known.
  bool lost_newest = false;
  int64_t last_kept_id = 0;
};

// Copies the readable queues (table queues(id, owner, name)) and items (table items(id,
// queue_id, data)) of the damaged database at `damaged` into the empty queue tables of
// `target`, in one transaction of `target`. The damaged file is only read. Raises when writing
// `target` fails; a damaged file never raises.
SalvageCount SalvageQueueDatabase(const std::string& damaged, SqliteDb& target);

}  // namespace cloud

#endif  // CLOUD_QUEUE_SALVAGE_H_
