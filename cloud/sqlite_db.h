// A thin layer over SQLite: a connection and prepared statements whose failures raise
// ozo::SystemException with a framework result code and SQLite's message.
#ifndef CLOUD_SQLITE_DB_H_
#define CLOUD_SQLITE_DB_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "ozo/result.h"
#include "ozo/source_location.h"
#include "ozo/types/containers.h"

struct sqlite3;
struct sqlite3_stmt;

namespace cloud {

// The framework result code of an SQLite result code; not-a-database and corruption map to
// rcBasesCorrupted, busy and locked to rcLocked, a full disk to rcOutOfSpace.
ozo::ResultCode ResultFromSqlite(int code);

// How a connection opens its database file.
enum class SqliteAccess {
  // Reads and writes; a missing file is created, readable and writable by its owner only
  // (databases hold payloads in clear), and its log files take the same mode.
  kReadWrite,
  // Reads and writes a file that exists; a missing one raises (for setting a damaged file's
  // records aside, which must not create one).
  kReadWriteExisting,
  // Reads only; nothing is written, yet SQLite creates the write-ahead log's index files beside
  // a database in that mode when they are missing.
  kReadOnly,
  // Reads only, taking the file as one that nothing changes while it is open: no lock, no log
  // file read or created. Only for a database that no connection has open.
  kImmutable,
};

// One open database connection; not safe for concurrent use.
class SqliteDb {
 public:
  // Opens the database file at `path` (UTF-8) as `access` says.
  explicit SqliteDb(const std::string& path, SqliteAccess access = SqliteAccess::kReadWrite);
  ~SqliteDb();
  SqliteDb(const SqliteDb&) = delete;
  SqliteDb& operator=(const SqliteDb&) = delete;

  // Runs fixed SQL without parameters (pragmas and schema).
  void Execute(const char* sql);
  // Leaves the file and its write-ahead log as they are when the connection closes (no
  // checkpoint), for reading a file that must stay untouched.
  void KeepFilesOnClose();
  // Waits up to `ms` milliseconds for a lock held by another connection before failing.
  void SetBusyTimeout(int ms);
  // Row id of the last successful insert.
  int64_t LastInsertId() const;
  // Rows changed by the last finished insert, update or delete.
  int64_t Changes() const;
  // Raises the failure `code` of `what` with the connection's message.
  [[noreturn]] void Fail(int code, std::string_view what,
                         ozo::SourceLocation where = ozo::SourceLocation::Current()) const;
  // The underlying connection.
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A statement prepared once and run many times. Every run is a Scope: bind, step, read columns;
// the scope's end resets the statement and clears its bindings.
class SqliteStatement {
 public:
  // Prepares fixed `sql` for repeated use on `db`.
  SqliteStatement(SqliteDb& db, const char* sql);
  ~SqliteStatement();
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;

  class Scope {
   public:
    // Starts a run of `statement`.
    explicit Scope(SqliteStatement& statement) : statement_(statement) {}
    // Resets the statement and clears its bindings.
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // Binds parameter `index` (from 1) to an integer.
    Scope& Bind(int index, int64_t value);
    // Binds parameter `index` to text, copied by SQLite.
    Scope& Bind(int index, std::string_view text);
    // Binds parameter `index` to bytes, copied by SQLite (an empty range is an empty blob).
    Scope& Bind(int index, ozo::types::byte_range_t bytes);
    // Advances to the next row: true when there is one, false when the statement is done.
    bool Step();
    // Runs the statement to its end, ignoring rows.
    void Run();
    // Integer of column `column` (from 0) of the current row.
    int64_t Int(int column) const;
    // Text of column `column`, valid until the next step or the scope's end.
    std::string_view Text(int column) const;
    // Bytes of column `column`, valid until the next step or the scope's end.
    ozo::types::byte_range_t Blob(int column) const;

   private:
    // Raises a failed `code` of a bind call.
    void CheckBind(int code) const;

    SqliteStatement& statement_;
  };

 private:
  SqliteDb& db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// The prepared statements that begin (BEGIN IMMEDIATE) and end a connection's write
// transactions.
struct SqliteTransactionStatements {
  explicit SqliteTransactionStatements(SqliteDb& db);

  SqliteStatement begin;
  SqliteStatement commit;
  SqliteStatement rollback;
};

// A write transaction that rolls back unless committed.
class SqliteTransaction {
 public:
  // Begins with the connection's prepared `statements`, which must outlive the transaction.
  explicit SqliteTransaction(SqliteTransactionStatements& statements);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;

  // Makes the transaction's changes durable.
  void Commit();

 private:
  SqliteStatement& commit_;
  SqliteStatement& rollback_;
  bool open_ = true;
};

}  // namespace cloud

#endif  // CLOUD_SQLITE_DB_H_
