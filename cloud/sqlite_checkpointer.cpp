#include "cloud/sqlite_checkpointer.h"

#include <sqlite3.h>

#include <chrono>

#include "cloud/sqlite_db.h"
#include "cloud/sqlite_schema.h"

namespace cloud {
namespace {

// Pause before a checkpoint that found the log busy is tried again.
constexpr std::chrono::milliseconds kBusyRetry(10);

}  // namespace

SqliteCheckpointer::SqliteCheckpointer(SqliteDb& db, const std::string& path)
    : db_(db), own_(std::make_unique<SqliteDb>(path, SqliteAccess::kReadWriteExisting)) {
  own_->SetBusyTimeout(kSqliteBusyTimeoutMs);
  // A connection takes a database for one with a write-ahead log only once it has read it.
  own_->Execute("PRAGMA journal_mode = WAL");
  // Replaces SQLite's automatic checkpoint, which is a commit hook of its own.
  sqlite3_wal_hook(db_.handle(), &SqliteCheckpointer::AfterCommit, this);
  thread_ = std::thread([this] { Run(); });
}

SqliteCheckpointer::~SqliteCheckpointer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  asked_.notify_one();
  thread_.join();
  sqlite3_wal_autocheckpoint(db_.handle(), kCheckpointFrames);
}

int SqliteCheckpointer::AfterCommit(void* self, sqlite3* db, const char* name, int frames) {
  auto& checkpointer = *static_cast<SqliteCheckpointer*>(self);
  if (frames >= kMaxLogFrames) {
    checkpointer.CheckpointOnCommitter(db, name);
    return SQLITE_OK;
  }
  bool ask = false;
  {
    std::lock_guard lock(checkpointer.mutex_);
    if (frames < kCheckpointFrames) {
      // The log has started over.
      checkpointer.next_request_frames_ = kCheckpointFrames;
    } else if (frames >= checkpointer.next_request_frames_) {
      checkpointer.next_request_frames_ = frames + kCheckpointFrames;
      ask = !checkpointer.requested_;
      checkpointer.requested_ = true;
    }
  }
  if (ask) {
    checkpointer.asked_.notify_one();
  }
  return SQLITE_OK;
}

void SqliteCheckpointer::CheckpointOnCommitter(sqlite3* db, const char* name) {
  std::unique_lock lock(mutex_);
  // SQLite lets one connection checkpoint at a time and refuses the others at once: under load
  // the thread is nearly always copying, and the committer's own try would nearly always fail.
  committer_checkpointing_ = true;
  thread_done_.wait(lock, [this] { return !thread_checkpointing_; });
  lock.unlock();
  // Nothing commits meanwhile on this connection, so this copy reaches the log's end and the
  // next commit starts the log over. A failure leaves the log to the next commit's try.
  sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  lock.lock();
  committer_checkpointing_ = false;
  lock.unlock();
  asked_.notify_one();
}

void SqliteCheckpointer::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    asked_.wait(lock, [this] { return (requested_ && !committer_checkpointing_) || stopping_; });
    if (stopping_) {
      return;
    }
    requested_ = false;
    thread_checkpointing_ = true;
    lock.unlock();
    // Passive: copies what it can without waiting for the committing connection.
    int rc = sqlite3_wal_checkpoint_v2(own_->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr,
                                       nullptr);
    lock.lock();
    thread_checkpointing_ = false;
    thread_done_.notify_all();
    if (rc == SQLITE_BUSY) {
      // It met the log's header in the middle of a commit: try again shortly rather than when
      // the log has grown by another kCheckpointFrames. Other failures wait for that growth.
      asked_.wait_for(lock, kBusyRetry, [this] { return stopping_; });
      requested_ = true;
    }
  }
}

}  // namespace cloud
