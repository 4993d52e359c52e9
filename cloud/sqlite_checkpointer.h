// Checkpoints the write-ahead log of an SQLite database on a thread of its own, so that commits
// do not wait for it. SQLite's own automatic checkpoint runs inside the commit that fills the
// log: that commit, and everything queued behind it, waits while the log is copied into the
// database and the database is synced. Instead, the committing connection reports the log's
// size after each commit; each time the log has grown by kCheckpointFrames, the checkpointer's
// thread copies it over a connection of its own while commits go on. The log starts over only
// once a checkpoint has copied all of it, which commits that go on without a pause can prevent:
// from kMaxLogFrames on, the committing connection checkpoints itself (after the thread's copy
// under way: SQLite refuses a second checkpoint at once), so the log stays bounded. A thread's
// checkpoint that finds the log busy is tried again after a short pause.
#ifndef CLOUD_SQLITE_CHECKPOINTER_H_
#define CLOUD_SQLITE_CHECKPOINTER_H_

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace cloud {

class SqliteDb;

// Log size, in frames (pages), from which the thread checkpoints: SQLite's own default.
inline constexpr int kCheckpointFrames = 1000;
// Log size from which the committing connection checkpoints itself.
inline constexpr int kMaxLogFrames = 8 * kCheckpointFrames;

class SqliteCheckpointer {
 public:
  // Takes over the checkpoints of `db`, a connection in write-ahead-log mode to the file at
  // `path`, and starts the thread. `db` must outlive the checkpointer. Raises
  // ozo::SystemException when the checkpointer's own connection cannot be opened.
  SqliteCheckpointer(SqliteDb& db, const std::string& path);
  // Stops the thread and gives the checkpoints back to SQLite.
  ~SqliteCheckpointer();
  SqliteCheckpointer(const SqliteCheckpointer&) = delete;
  SqliteCheckpointer& operator=(const SqliteCheckpointer&) = delete;

 private:
  // SQLite's commit hook: `frames` is the log's size after the commit.
  static int AfterCommit(void* self, sqlite3* db, const char* name, int frames);
  // Checkpoints the log on the committing connection `db` (database `name`), after the
  // thread's checkpoint under way, if any, and with the thread held back meanwhile.
  void CheckpointOnCommitter(sqlite3* db, const char* name);
  // The thread: checkpoints each time it is asked to, until the destructor.
  void Run();

  SqliteDb& db_;
  std::unique_ptr<SqliteDb> own_;
  std::mutex mutex_;
  std::condition_variable asked_;
  // Signalled when the thread's checkpoint ends.
  std::condition_variable thread_done_;
  bool requested_ = false;
  // Whether the thread, or the committing connection, is checkpointing (one at a time).
  bool thread_checkpointing_ = false;
  bool committer_checkpointing_ = false;
  // The log size at which the thread is asked next.
  int next_request_frames_ = kCheckpointFrames;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace cloud

#endif  // CLOUD_SQLITE_CHECKPOINTER_H_
