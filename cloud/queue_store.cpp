/*
 * Keeps queues of byte items in one SQLite database and their order and sizes in memory, so an
 * item's bytes are read only when it is handed out. Opening loads the stored ids; a corrupted
 * database is salvaged into a new file and the damaged one is kept. An item enters through Add,
 * leaves its queue's order through Next, and ends in Delete or comes back through Return. One
 * mutex guards the shared state. A group joins one thread's changes into a single transaction,
 * while other threads that call Hold wait for its end.
 */
#include "cloud/queue_store.h"

#include <system_error>

#include "cloud/queue_salvage.h"
#include "cloud/sqlite_schema.h"
#include "ozo/exception.h"
#include "ozo/text.h"
#include "ozo/trace.h"
#include "platform/win32_error.h"

namespace cloud {
namespace {

// Queue ids are never reused, so a consumer of a removed queue never reads a newer one. Item ids
// are given by the store, one above the highest stored id, so they grow with the items' age. The
// store reads all item ids at opening and keeps them, so the items need no index of their own.
constexpr SqliteSchema kSchema = {
    .what = "queue database",
    .reader = "client",
    .tables = R"sql(
CREATE TABLE IF NOT EXISTS queues(
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  owner TEXT NOT NULL,
  name TEXT NOT NULL,
  UNIQUE(owner, name));
CREATE TABLE IF NOT EXISTS items(
  id INTEGER PRIMARY KEY,
  queue_id INTEGER NOT NULL,
  data BLOB NOT NULL);
)sql",
    .version = 1,
};

// Raises `code` with `text`.
[[noreturn]] void Raise(ozo::ResultCode code, std::string_view text,
                        ozo::SourceLocation where = ozo::SourceLocation::Current()) {
  throw ozo::SystemException(code, where.file, where.line, ozo::FromUtf8(text));
}

// Raises the failure `error` of a file operation `what` on `path`.
[[noreturn]] void RaiseFileError(const std::error_code& error, std::string_view what,
                                 const std::filesystem::path& path,
                                 ozo::SourceLocation where = ozo::SourceLocation::Current()) {
  // The text reads like "Can not create the data root /data: Permission denied", and the code
  // comes from the Win32 error that matches the errno value.
  std::string text(what);
  text.append(" ").append(path.string()).append(": ").append(error.message());
  Raise(ozo::ResultFromWin32Error(
            platform::Win32ErrorFromErrno(error.value(), platform::ErrnoContext::kDirectory)),
        text, where);
}

// Path of the database under `data_root`, whose folders are created when missing.
std::filesystem::path PrepareDatabasePath(const std::filesystem::path& data_root) {
  if (data_root.empty()) {
    Raise(ozo::rcInvalidArgument, "The data root of the queue database is empty");
  }
  // Folders that exist already are not an error here.
  std::error_code error;
  std::filesystem::create_directories(data_root, error);
  if (error) {
    RaiseFileError(error, "Can not create the data root", data_root);
  }
  return data_root / kQueueDatabaseName;
}

// `path` with `suffix` appended to its file name.
std::filesystem::path WithSuffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path result = path;
  result += suffix;
  return result;
}

// The lock file beside the database.
std::filesystem::path LockPath(const std::filesystem::path& database) {
  // The extension is replaced, not appended to: vynclnt_queues.db is guarded by
  // vynclnt_queues.lock. Moving the database aside leaves this name alone.
  return std::filesystem::path(database).replace_extension(".lock");
}

// Raises rcInvalidState with `text`.
[[noreturn]] void RaiseState(std::string_view text,
                             ozo::SourceLocation where = ozo::SourceLocation::Current()) {
  Raise(ozo::rcInvalidState, text, where);
}

// What the trace says a salvage lost.
std::string LostText(const SalvageCount& count) {
  if (!count.readable) {
    return "all of them (the file is not a readable database)";
  }
  // With 3 ids skipped and nothing readable after item 40 this gives "3 and every record after
  // item 40".
  std::string text = std::to_string(count.lost);
  if (count.lost_newest) {
    text += " and every record after item " + std::to_string(count.last_kept_id);
  }
  return text;
}

// Copies the bytes of a row into `item`.
void Fill(QueueItem& item, int64_t id, ozo::types::byte_range_t data) {
  // The bytes are copied because SQLite keeps a row's blob only until the statement steps on or is
  // reset.
  item.data.assign(data.begin(), data.end());
  item.id = id;
}

}  // namespace

// The statements used again and again, prepared once for a connection. Their tables must exist by
// then, and they must be destroyed before the connection.
struct QueueStore::Statements {
  explicit Statements(SqliteDb& db)
      : transaction(db),
        insert_queue(db, "INSERT INTO queues(owner, name) VALUES(?1, ?2)"),
        delete_queue(db, "DELETE FROM queues WHERE id = ?1"),
        insert_item(db, "INSERT INTO items(id, queue_id, data) VALUES(?1, ?2, ?3)"),
        item_data(db, "SELECT data FROM items WHERE id = ?1"),
        delete_item(db, "DELETE FROM items WHERE id = ?1"),
        delete_queue_items(db, "DELETE FROM items WHERE queue_id = ?1"),
        list_queues(db, "SELECT name FROM queues WHERE owner = ?1 ORDER BY name") {}

  SqliteTransactionStatements transaction;
  SqliteStatement insert_queue;
  SqliteStatement delete_queue;
  SqliteStatement insert_item;
  SqliteStatement item_data;
  SqliteStatement delete_item;
  SqliteStatement delete_queue_items;
  SqliteStatement list_queues;
};

// Opens the database and rebuilds it when it is corrupted. Other failures, such as a newer schema
// version, leave the constructor as exceptions with the file in its place.
QueueStore::QueueStore(const std::filesystem::path& data_root, ozo::ref_ptr<ozo::ITracer> tracer)
    : path_(PrepareDatabasePath(data_root)), tracer_(std::move(tracer)), lock_(LockPath(path_)) {
  std::string damage;
  try {
    OpenDatabase();
    return;
  } catch (const ozo::ResultCodeException& e) {
    if (e.Code() != ozo::rcBasesCorrupted) {
      throw;
    }
    damage = ozo::DisplayChain(e);
  }
  // The failed opening may have left a connection behind. Its statements go first, and both must
  // be gone before the file is salvaged and renamed.
  statements_.reset();
  db_.reset();
  Rebuild(damage);
}

QueueStore::~QueueStore() = default;

void QueueStore::OpenDatabase() {
  db_ = OpenSqliteDatabase(path_.string(), kSchema);
  statements_ = std::make_unique<Statements>(*db_);
  LoadQueues();
}

// Builds the memory state from the tables. Items handed out but not deleted before the last close
// still have their rows, so they are waiting again.
void QueueStore::LoadQueues() {
  ids_.clear();
  queues_.clear();
  SqliteStatement queues(*db_, "SELECT id, owner, name FROM queues");
  for (SqliteStatement::Scope read(queues); read.Step();) {
    QueueKey key(read.Text(1), read.Text(2));
    // Copies the key, which is moved into the queue's own entry only afterwards.
    ids_.emplace(key, read.Int(0));
    queues_[read.Int(0)].key = std::move(key);
  }
  // The id order gives each queue its order from oldest to newest and leaves the highest id in
  // last_item_id_.
  SqliteStatement items(*db_, "SELECT id, queue_id, length(data) FROM items ORDER BY id");
  for (SqliteStatement::Scope read(items); read.Step();) {
    if (auto it = queues_.find(read.Int(1)); it != queues_.end()) {
      it->second.waiting.push_back(read.Int(0));
      it->second.bytes += static_cast<uint64_t>(read.Int(2));
    }
    // Also counts items whose queue is unknown, as their ids are taken and a new item must not
    // collide with them.
    last_item_id_ = read.Int(0);
  }
}

void QueueStore::Rebuild(const std::string& damage) {
  // The readable rows go into a new file first, so a stop before the end leaves the damaged
  // file in its place for the next opening to salvage again.
  const std::filesystem::path rebuilt = WithSuffix(path_, ".rebuild");
  // Remains of an interrupted rebuild are removed together with their logs, since SQLite would
  // apply a leftover log to the new file. A file that is not there is no failure.
  std::error_code error;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::remove(WithSuffix(rebuilt, suffix), error);
  }
  SalvageCount count;
  {
    // The inner scope closes the new database before it is renamed, so no connection holds it
    // under its old name.
    std::unique_ptr<SqliteDb> target = OpenSqliteDatabase(rebuilt.string(), kSchema);
    count = SalvageQueueDatabase(path_.string(), *target);
  }
  std::filesystem::path aside = MoveAside();
  std::filesystem::rename(rebuilt, path_, error);
  if (error) {
    RaiseFileError(error, "Can not put the rebuilt queue database in place:", rebuilt);
  }
  OpenDatabase();
  // A rebuild that lost nothing is still traced, but callers get no notice of it.
  recreated_ = !count.readable || count.lost != 0 || count.lost_newest;
  OZO_TRACE_LINE(tracer_, ozo::kTraceError)
      << "vynclnt\tQueue database " << path_.string() << " was damaged and has been rebuilt: kept "
      << count.kept << " records, lost " << LostText(count) << "; the damaged file is kept as "
      << aside.string() << ": " << damage;
}

// Renames the damaged database and its write-ahead log to the first free numbered name and returns
// that name. The log has to keep the database's name plus "-wal", or SQLite would not find it.
std::filesystem::path QueueStore::MoveAside() {
  std::error_code error;
  std::filesystem::path aside;
  for (int n = 1;; ++n) {
    aside = WithSuffix(path_, ".corrupt-" + std::to_string(n));
    // A number counts as taken even if only a log has it, so an older log is neither overwritten
    // nor paired with the wrong database.
    if (!std::filesystem::exists(aside, error) &&
        !std::filesystem::exists(WithSuffix(aside, "-wal"), error)) {
      break;
    }
  }
  // SQLite can rebuild this index from the log, so it is not worth keeping.
  std::filesystem::remove(WithSuffix(path_, "-shm"), error);
  for (const char* log : {"", "-wal"}) {
    std::filesystem::path source = WithSuffix(path_, log);
    std::filesystem::rename(source, WithSuffix(aside, log), error);
    // A missing file is accepted, as a database need not have a log.
    if (error && error != std::errc::no_such_file_or_directory) {
      RaiseFileError(error, "Can not move the damaged queue database aside:", source);
    }
  }
  return aside;
}

// Returns the lock once no other thread has a group open. The wait frees the mutex, so the owner
// can go on working and end its group; the owner itself passes at once.
std::unique_lock<std::mutex> QueueStore::Hold() {
  std::unique_lock lock(mutex_);
  group_ended_.wait(lock, [&] { return !group_ || group_->owner == std::this_thread::get_id(); });
  return lock;
}

void QueueStore::BeginGroup() {
  std::unique_lock lock = Hold();
  if (group_) {
    RaiseState("This thread has a queue group open already");
  }
  // The last item id is noted so that an undo can take it back.
  group_.emplace(std::this_thread::get_id(), last_item_id_);
  try {
    group_->transaction.emplace(statements_->transaction);
  } catch (...) {
    // No wake-up is needed: the mutex was held throughout, so no thread has seen this group.
    group_.reset();
    throw;
  }
}

// Commits the transaction first and changes the queues in memory only when that worked. A failed
// commit undoes the group and ends it, so a later CancelGroup returns false.
void QueueStore::CommitGroup() {
  std::unique_lock lock = Hold();
  if (!group_) {
    RaiseState("This thread has no queue group open");
  }
  try {
    group_->transaction->Commit();
  } catch (...) {
    UndoGroup();
    throw;
  }
  // Only now can Next hand out the added items. Their bytes were counted by Add, whereas the bytes
  // of deleted items are given up only here.
  for (const GroupItem& added : group_->added) {
    if (auto it = queues_.find(added.queue_id); it != queues_.end()) {
      it->second.waiting.push_back(added.item_id);
    }
  }
  for (const GroupItem& deleted : group_->deleted) {
    if (auto it = queues_.find(deleted.queue_id); it != queues_.end()) {
      it->second.bytes -= deleted.bytes;
    }
  }
  group_.reset();
  group_ended_.notify_all();
}

bool QueueStore::CancelGroup() {
  std::unique_lock lock = Hold();
  if (!group_) {
    return false;
  }
  UndoGroup();
  return true;
}

// Brings the memory state back in line with the rolled-back database. The caller holds the mutex
// and has checked that a group is open.
void QueueStore::UndoGroup() noexcept {
  group_->transaction.reset();  // rolls back
  for (const GroupItem& added : group_->added) {
    if (auto it = queues_.find(added.queue_id); it != queues_.end()) {
      it->second.bytes -= added.bytes;
    }
  }
  // These items were handed out before they were deleted, so they go to the returned ones, which
  // Next prefers to waiting items.
  for (const GroupItem& deleted : group_->deleted) {
    if (auto it = queues_.find(deleted.queue_id); it != queues_.end()) {
      // Without memory to note it the item stays hidden until the next restart.
      try {
        it->second.returned.insert(deleted.item_id);
      } catch (...) {
      }
    }
  }
  for (int64_t id : group_->created) {
    if (auto it = queues_.find(id); it != queues_.end()) {
      // Erased first, because the key belongs to the entry that the next line destroys.
      ids_.erase(it->second.key);
      queues_.erase(it);
    }
  }
  // The rolled-back ids can be given again: Next could not hand out their items before a commit.
  last_item_id_ = group_->last_item_id;
  group_.reset();
  group_ended_.notify_all();
}

// True the first time a queue asks after a lossy rebuild. The plain lock suffices, as groups do
// not touch this state, so the call does not wait for one to end.
bool QueueStore::TakeRecreatedNotice(std::string_view owner, std::string_view queue) {
  std::unique_lock lock(mutex_);
  return recreated_ && recreated_told_.emplace(owner, queue).second;
}

int64_t QueueStore::FindLocked(std::string_view owner, std::string_view queue) const {
  auto it = ids_.find(QueueKey(owner, queue));
  // SQLite numbers the queues from 1, so 0 is free to mean that there is none.
  return it != ids_.end() ? it->second : 0;
}

int64_t QueueStore::OpenLocked(std::string_view owner, std::string_view queue) {
  if (int64_t id = FindLocked(owner, queue); id != 0) {
    return id;
  }
  // Room is made before the row is written, so that noting the new queue can not fail for lack of
  // memory afterwards.
  if (group_) {
    group_->created.reserve(group_->created.size() + 1);
  }
  SqliteStatement::Scope(statements_->insert_queue).Bind(1, owner).Bind(2, queue).Run();
  int64_t id = db_->LastInsertId();
  QueueKey key(owner, queue);
  ids_.emplace(key, id);
  queues_[id].key = std::move(key);
  if (group_) {
    group_->created.push_back(id);
  }
  return id;
}

int64_t QueueStore::FindQueue(std::string_view owner, std::string_view queue) {
  std::unique_lock lock = Hold();
  return FindLocked(owner, queue);
}

int64_t QueueStore::OpenQueue(std::string_view owner, std::string_view queue) {
  std::unique_lock lock = Hold();
  return OpenLocked(owner, queue);
}

// Opens the queue if needed, even when the item is then refused. Returns false for an item over
// the limit and raises when the database fails.
bool QueueStore::Add(std::string_view owner, std::string_view queue, ozo::types::byte_range_t data,
                     uint32_t size_limit) {
  std::unique_lock lock = Hold();
  int64_t queue_id = OpenLocked(owner, queue);
  Queue& state = queues_.at(queue_id);
  // The total includes handed-out items until they are deleted. With 90 bytes counted and a limit
  // of 100, an item of 10 is stored and one of 11 is refused.
  if (size_limit != 0 && state.bytes + data.size() > size_limit) {
    return false;
  }
  int64_t id = last_item_id_ + 1;
  // Inside a group the item joins the queue's order at the commit.
  const bool grouped = group_.has_value();
  // The id is noted before the insert, so a lack of memory shows before a row exists. If the
  // insert fails the note is taken back, and the lock keeps others from seeing it.
  if (grouped) {
    group_->added.push_back({queue_id, id, data.size()});
  } else {
    state.waiting.push_back(id);
  }
  try {
    SqliteStatement::Scope(statements_->insert_item)
        .Bind(1, id)
        .Bind(2, queue_id)
        .Bind(3, data)
        .Run();
  } catch (...) {
    if (grouped) {
      group_->added.pop_back();
    } else {
      state.waiting.pop_back();
    }
    throw;
  }
  // Advanced only after the insert succeeded, so a failed one uses up no id.
  last_item_id_ = id;
  state.bytes += data.size();
  return true;
}

// Hands out the next item without deleting its row. Gives rcNotFound for a queue that does not
// exist and rcFalse for one with nothing to hand out.
ozo::ResultCode QueueStore::Next(int64_t queue_id, QueueItem& item) {
  std::unique_lock lock = Hold();
  auto it = queues_.find(queue_id);
  if (it == queues_.end()) {
    return ozo::rcNotFound;
  }
  Queue& state = it->second;
  while (!state.returned.empty() || !state.waiting.empty()) {
    bool returned = !state.returned.empty();
    int64_t id = returned ? *state.returned.begin() : state.waiting.front();
    bool found = false;
    {
      // Read before the id leaves its list: if reading raises, the item stays next in line. An id
      // without a row is dropped and the loop goes on.
      SqliteStatement::Scope read(statements_->item_data);
      found = read.Bind(1, id).Step();
      if (found) {
        Fill(item, id, read.Blob(0));
      }
    }
    if (returned) {
      state.returned.erase(state.returned.begin());
    } else {
      state.waiting.pop_front();
    }
    if (found) {
      return ozo::rcOk;
    }
  }
  return ozo::rcFalse;
}

void QueueStore::Delete(int64_t queue_id, const QueueItem& item) {
  std::unique_lock lock = Hold();
  // Reserved before the deletion, so that recording it can not run out of memory once the row is
  // gone.
  if (group_) {
    group_->deleted.reserve(group_->deleted.size() + 1);
  }
  SqliteStatement::Scope(statements_->delete_item).Bind(1, item.id).Run();
  // The row was gone already, for instance with its removed queue, so its bytes must not be
  // subtracted again.
  if (db_->Changes() == 0) {
    return;
  }
  // In a group the bytes stay counted until the commit, since an undo would bring the item back.
  if (group_) {
    group_->deleted.push_back({queue_id, item.id, item.data.size()});
  } else if (auto it = queues_.find(queue_id); it != queues_.end()) {
    it->second.bytes -= item.data.size();
  }
}

// Makes a handed-out item available again. Its row was never deleted, so only memory changes, and
// the call need not wait for another thread's group. If the queue has been removed, nothing
// happens.
void QueueStore::Return(int64_t queue_id, int64_t item_id) {
  std::unique_lock lock(mutex_);
  if (auto it = queues_.find(queue_id); it != queues_.end()) {
    it->second.returned.insert(item_id);
  }
}

bool QueueStore::RemoveQueue(std::string_view owner, std::string_view queue) {
  std::unique_lock lock = Hold();
  // Removal runs a transaction of its own, and SQLite can not begin one inside another.
  if (group_) {
    RaiseState("A queue can not be removed inside a queue group");
  }
  int64_t id = FindLocked(owner, queue);
  if (id == 0) {
    return false;
  }
  // Items and queue go together or not at all. Memory follows after the commit, so a failure
  // leaves both sides as they were.
  SqliteTransaction transaction(statements_->transaction);
  SqliteStatement::Scope(statements_->delete_queue_items).Bind(1, id).Run();
  SqliteStatement::Scope(statements_->delete_queue).Bind(1, id).Run();
  transaction.Commit();
  ids_.erase(queues_.at(id).key);
  queues_.erase(id);
  return true;
}

// Reads the names from the table in name order. Inside a group the list includes queues that the
// group has created, as it uses the same connection.
std::vector<std::string> QueueStore::ListQueues(std::string_view owner) {
  std::unique_lock lock = Hold();
  std::vector<std::string> names;
  SqliteStatement::Scope list(statements_->list_queues);
  list.Bind(1, owner);
  while (list.Step()) {
    names.emplace_back(list.Text(0));
  }
  return names;
}

}  // namespace cloud
