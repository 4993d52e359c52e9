// The one way this system opens its SQLite databases: write-ahead logging with synchronous
// NORMAL (every committed row survives a crash of the process), a busy timeout, an integrity
// check, the tables created in a new database and the schema version of an old one checked.
// What to do with a damaged database is the caller's choice: the failure names it with
// rcBasesCorrupted and the file is left as it is.
#ifndef CLOUD_SQLITE_SCHEMA_H_
#define CLOUD_SQLITE_SCHEMA_H_

#include <cstdint>
#include <memory>
#include <string>

#include "cloud/sqlite_db.h"

namespace cloud {

// How long an operation waits for a lock of another connection (a reader such as the sqlite3
// shell) before it fails.
inline constexpr int kSqliteBusyTimeoutMs = 5000;

// The tables a database holds and the words its failures use.
struct SqliteSchema {
  // What the database is, as messages name it ("queue database").
  const char* what = "";
  // Who reads it, as messages name it ("client").
  const char* reader = "";
  // The statements that create the tables of a new database; they run in one transaction that
  // also sets user_version to `version`.
  const char* tables = "";
  // Version of those tables, kept in the database's user_version (above 0).
  int64_t version = 1;
};

// Opens the database at `path` (UTF-8), creating it and the tables of `schema` when missing.
// Raises ozo::SystemException: rcBasesCorrupted when the file is not a database or fails its
// integrity check, rcNotSupported when it cannot use write-ahead logging, rcInvalidVersion when
// it holds another schema version, SQLite's failure otherwise.
std::unique_ptr<SqliteDb> OpenSqliteDatabase(const std::string& path, const SqliteSchema& schema);

}  // namespace cloud

#endif  // CLOUD_SQLITE_SCHEMA_H_
