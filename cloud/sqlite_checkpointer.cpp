#include "cloud/sqlite_checkpointer.h"

#include <sqlite3.h>

#include "cloud/sqlite_db.h"
#include "cloud/sqlite_schema.h"

namespace cloud {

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
    // Nothing commits meanwhile on this connection, so this copy reaches the log's end and the
    // next commit starts the log over. A failure leaves the log to the next commit's try.
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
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

void SqliteCheckpointer::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    asked_.wait(lock, [this] { return requested_ || stopping_; });
    if (stopping_) {
      return;
    }
    requested_ = false;
    lock.unlock();
    // Passive: copies what it can without waiting for the committing connection; a busy or
    // failed checkpoint is tried again after a later commit.
    sqlite3_wal_checkpoint_v2(own_->handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lock.lock();
  }
}

}  // namespace cloud
