// The database behind every queue object of one queue factory, shared by its producers,
// consumers and managers, and the in-memory state of its queues.
//
// Items live in one SQLite database in WAL mode, "vynclnt_queues.db" under the data root. A lock
// file beside it makes the store the database's only user, so the store keeps each queue's id,
// stored bytes and the order of its items in memory: an item is one row written at AddData,
// read by its id at GetNext and deleted at Ack. Which items are handed out is never written, so
// after a restart every stored item can be handed out again.
//
// A group (BeginGroup .. CommitGroup) writes the adds and deletes of one thread in one
// transaction. Items added in it join their queue's order only at the commit; while it is open
// the calls of other threads that use the database wait for its end. A damaged database is
// moved aside and what is readable of it is copied into a new one before it is used.
#ifndef CLOUD_QUEUE_STORE_H_
#define CLOUD_QUEUE_STORE_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "cloud/exclusive_file_lock.h"
#include "cloud/sqlite_db.h"
#include "host/tracer.h"
#include "ozo/ref_ptr.h"
#include "ozo/types/containers.h"

namespace cloud {

// File name of the queue database under the data root.
inline constexpr const char* kQueueDatabaseName = "vynclnt_queues.db";

// One item handed out of a queue: its id and a copy of its bytes.
struct QueueItem {
  int64_t id = 0;
  std::vector<unsigned char> data;
};

class QueueStore {
 public:
  // Opens the database under `data_root` (creating the folder and the database when missing).
  // A file that is not a database or fails its integrity check is moved aside to
  // "<name>.corrupt-<n>" (the first free n from 1) and a new database takes its place, holding
  // every queue and item that could still be read from the old one, in their order. Raises on
  // every other failure.
  QueueStore(const std::filesystem::path& data_root, ozo::ref_ptr<ozo::ITracer> tracer);
  ~QueueStore();
  QueueStore(const QueueStore&) = delete;
  QueueStore& operator=(const QueueStore&) = delete;

  // The tracer of failures, possibly null.
  const ozo::ref_ptr<ozo::ITracer>& tracer() const { return tracer_; }
  // True the first time it is asked for a queue when the database was rebuilt at opening and
  // records of the old one were lost.
  bool TakeRecreatedNotice(std::string_view owner, std::string_view queue);
  // Id of the queue, which is created when missing.
  int64_t OpenQueue(std::string_view owner, std::string_view queue);
  // Id of the queue, or 0 when there is none.
  int64_t FindQueue(std::string_view owner, std::string_view queue);
  // Stores `data` as the newest item of the queue (created when missing) unless its stored
  // bytes would pass `size_limit` (0: no limit); false when refused.
  bool Add(std::string_view owner, std::string_view queue, ozo::types::byte_range_t data,
           uint32_t size_limit);
  // Hands out the oldest item of queue `queue_id` not handed out: rcOk with `item` filled,
  // rcFalse when there is none, rcNotFound when the queue no longer exists.
  ozo::ResultCode Next(int64_t queue_id, QueueItem& item);
  // A token never handed out before by this store's consumers (never 0).
  uint64_t NewToken() { return last_token_.fetch_add(1, std::memory_order_relaxed) + 1; }
  // Deletes the handed-out `item` of queue `queue_id`.
  void Delete(int64_t queue_id, const QueueItem& item);
  // Makes the handed-out item `item_id` of queue `queue_id` available again.
  void Return(int64_t queue_id, int64_t item_id);
  // Opens a group of the calling thread; raises rcInvalidState when it has one.
  void BeginGroup();
  // Commits the group of the calling thread; on a failure the group is undone and the failure
  // raised. Raises rcInvalidState when the thread has no group.
  void CommitGroup();
  // Undoes the group of the calling thread; false when it has none.
  bool CancelGroup();
  // Deletes the queue and its items; false when there is no such queue. Raises rcInvalidState
  // inside a group.
  bool RemoveQueue(std::string_view owner, std::string_view queue);
  // Names of the owner's queues in bytewise order.
  std::vector<std::string> ListQueues(std::string_view owner);

 private:
  using QueueKey = std::pair<std::string, std::string>;
  // One queue. Its stored items are those in `waiting` (not handed out, oldest first), those in
  // `returned` (rolled back, to be handed out again before the waiting ones, which are all
  // newer) and those handed out now.
  struct Queue {
    QueueKey key;
    uint64_t bytes = 0;
    std::deque<int64_t> waiting;
    std::set<int64_t> returned;
  };
  struct Statements;
  // One item written in the open group.
  struct GroupItem {
    int64_t queue_id = 0;
    int64_t item_id = 0;
    uint64_t bytes = 0;
  };
  // The open group: its transaction, its owner and what it changed, to be applied to the
  // queues at the commit or undone.
  struct Group {
    // A group of `owner`, opened when the highest item id was `last`.
    Group(std::thread::id owner_thread, int64_t last) : owner(owner_thread), last_item_id(last) {}

    std::thread::id owner;
    int64_t last_item_id;  // before the group
    std::optional<SqliteTransaction> transaction;
    std::vector<GroupItem> added;
    std::vector<GroupItem> deleted;
    std::vector<int64_t> created;  // queue ids
  };

  // Opens and checks the database, creating its tables when it is new, and loads the queues.
  void OpenDatabase();
  // Moves the unreadable database and its log aside to the first free numbered name, which
  // it returns.
  std::filesystem::path MoveAside();
  // Replaces a damaged database by a new one holding what could be read of it.
  void Rebuild(const std::string& damage);
  // Reads the queues, the ids and sizes of their items and the highest item id.
  void LoadQueues();
  // Locks `mutex_` once no other thread has a group open.
  std::unique_lock<std::mutex> Hold();
  // Undoes the open group's changes to the queues and ends it; the caller holds `mutex_`.
  void UndoGroup() noexcept;
  // Id of the queue, or 0; the caller holds `mutex_`.
  int64_t FindLocked(std::string_view owner, std::string_view queue) const;
  // Id of the queue, created when missing; the caller holds `mutex_`.
  int64_t OpenLocked(std::string_view owner, std::string_view queue);

  const std::filesystem::path path_;
  ozo::ref_ptr<ozo::ITracer> tracer_;
  ExclusiveFileLock lock_;
  std::mutex mutex_;
  std::unique_ptr<SqliteDb> db_;
  std::unique_ptr<Statements> statements_;
  std::map<QueueKey, int64_t> ids_;
  std::map<int64_t, Queue> queues_;
  int64_t last_item_id_ = 0;
  std::condition_variable group_ended_;
  std::optional<Group> group_;
  bool recreated_ = false;
  std::set<QueueKey> recreated_told_;
  std::atomic<uint64_t> last_token_{0};
};

}  // namespace cloud

#endif  // CLOUD_QUEUE_STORE_H_
