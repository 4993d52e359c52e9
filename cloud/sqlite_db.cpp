/*
 * Turns SQLite's C calls into objects that release what they hold and raise ozo::SystemException
 * on failure. A connection is opened first and statements are prepared on it; a run then goes
 * through a Scope, which binds, steps and reads columns, and whose end makes the statement ready
 * for the next run. Failures on an open connection go through SqliteDb::Fail, which reads the
 * connection's latest message, so it has to come before another SQLite call replaces that message.
 * Transactions are three such statements, with a rollback on destruction unless the commit
 * succeeded.
 */
#include "cloud/sqlite_db.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "ozo/exception.h"
#include "ozo/text.h"

namespace cloud {
namespace {

// Raises `code` with the text "SQLite <what>: <message>".
[[noreturn]] void Raise(int code, std::string_view what, const char* message,
                        ozo::SourceLocation where) {
  std::string text = "SQLite ";
  text.append(what).append(": ").append(message != nullptr ? message : sqlite3_errstr(code));
  throw ozo::SystemException(ResultFromSqlite(code), where.file, where.line, ozo::FromUtf8(text));
}

// The "file:" URI of `path` with `query`: every byte but unreserved ones and '/' is
// percent-encoded, so no file name is read as a query.
std::string FileUri(const std::string& path, const char* query) {
  std::string uri = "file:";
  for (unsigned char c : path) {
    // `c` is unsigned because std::isalnum is undefined for negative values, which the bytes of
    // non-ASCII UTF-8 would be as plain char. "a ?b" becomes "a%20%3Fb".
    if (std::isalnum(c) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      uri.push_back(static_cast<char>(c));
    } else {
      // Room for '%', two hex digits and the terminating zero.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", c);
      uri.append(escaped);
    }
  }
  return uri.append("?").append(query);
}

// Creates the missing database file `path` empty, readable and writable by its owner only; an
// empty file is a new database to SQLite, which gives its log files the same mode.
void CreateOwnerOnly(const std::string& path) {
  std::error_code error;
  if (std::filesystem::exists(path, error) || error) {
    return;  // an existing file keeps its mode; a failing look is left to SQLite's open
  }
  // Append mode creates the file but does not truncate one that another process has created and
  // filled since the look above.
  std::ofstream(path, std::ios::app | std::ios::binary).close();
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
      std::filesystem::perm_options::replace, error);
}

}  // namespace

ozo::ResultCode ResultFromSqlite(int code) {
  // The low byte holds the primary code, and extended codes add detail above it: SQLITE_IOERR_READ
  // is 266, and 266 & 0xFF is 10, SQLITE_IOERR. Without the mask, extended codes would fall to the
  // default case.
  switch (code & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return ozo::rcOk;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return ozo::rcBasesCorrupted;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ozo::rcLocked;
    case SQLITE_NOMEM:
      return ozo::rcOutOfMemory;
    case SQLITE_FULL:
      return ozo::rcOutOfSpace;
    case SQLITE_TOOBIG:
      return ozo::rcInvalidSize;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
      return ozo::rcAccessDenied;
    case SQLITE_IOERR:
      return ozo::rcMediaError;
    case SQLITE_MISUSE:
    case SQLITE_RANGE:
      return ozo::rcUnexpected;
    default:
      return ozo::rcUnspecifiedError;
  }
}

SqliteDb::SqliteDb(const std::string& path, SqliteAccess access) {
  std::string name = path;
  // SQLite takes no lock of its own around this connection, so callers must not use it from two
  // threads at once.
  int flags = SQLITE_OPEN_NOMUTEX;
  switch (access) {
    case SqliteAccess::kReadWrite:
      // Has to run before the open, where SQLite would create a missing file with its own default
      // mode.
      CreateOwnerOnly(path);
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case SqliteAccess::kReadWriteExisting:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case SqliteAccess::kReadOnly:
      name = FileUri(path, "mode=ro");
      flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
      break;
    case SqliteAccess::kImmutable:
      name = FileUri(path, "mode=ro&immutable=1");
      flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
      break;
  }
  int rc = sqlite3_open_v2(name.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The message belongs to the connection and is copied before the close frees it. SQLite
    // usually hands out a connection even when the open fails, and a constructor that throws never
    // reaches the destructor, so it is closed here.
    std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    Raise(rc, "open " + path, message.c_str(), ozo::SourceLocation::Current());
  }
  sqlite3_extended_result_codes(db_, 1);
}

SqliteDb::~SqliteDb() {
  // SQLite refuses to close a connection that still has unfinalized statements, so every
  // SqliteStatement on it has to be destroyed first.
  sqlite3_close(db_);
}

void SqliteDb::Execute(const char* sql) {
  // Runs several statements separated by semicolons and stops at the first failure. Those before
  // it stay in effect, and a BEGIN among them may leave its transaction open until a rollback or
  // the close.
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    Fail(rc, sql);
  }
}

void SqliteDb::KeepFilesOnClose() {
  int rc = sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  if (rc != SQLITE_OK) {
    Fail(rc, "no checkpoint on close");
  }
}

void SqliteDb::SetBusyTimeout(int ms) {
  int rc = sqlite3_busy_timeout(db_, ms);
  if (rc != SQLITE_OK) {
    Fail(rc, "busy timeout");
  }
}

int64_t SqliteDb::Changes() const {
  return sqlite3_changes64(db_);
}

int64_t SqliteDb::LastInsertId() const {
  return sqlite3_last_insert_rowid(db_);
}

void SqliteDb::Fail(int code, std::string_view what, ozo::SourceLocation where) const {
  Raise(code, what, sqlite3_errmsg(db_), where);
}

SqliteStatement::SqliteStatement(SqliteDb& db, const char* sql) : db_(db) {
  // Compiles the first statement in `sql` only; the null tail pointer means that text after it is
  // not reported. The persistent flag tells SQLite that the statement will be kept for long.
  int rc = sqlite3_prepare_v3(db.handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  if (rc != SQLITE_OK) {
    db.Fail(rc, sql);
  }
}

SqliteStatement::~SqliteStatement() {
  sqlite3_finalize(stmt_);
}

SqliteStatement::Scope::~Scope() {
  // A query left unreset can keep its read transaction open, and resetting alone would keep the
  // old bindings for the next run. The reset's result repeats the failure of the last step, which
  // Step has already raised.
  sqlite3_reset(statement_.stmt_);
  sqlite3_clear_bindings(statement_.stmt_);
}

SqliteStatement::Scope& SqliteStatement::Scope::Bind(int index, int64_t value) {
  CheckBind(sqlite3_bind_int64(statement_.stmt_, index, value));
  return *this;
}

SqliteStatement::Scope& SqliteStatement::Scope::Bind(int index, std::string_view text) {
  CheckBind(sqlite3_bind_text64(statement_.stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                SQLITE_UTF8));
  return *this;
}

SqliteStatement::Scope& SqliteStatement::Scope::Bind(int index, ozo::types::byte_range_t bytes) {
  // A blob bound from a null pointer would become SQL NULL, which a NOT NULL column refuses; a
  // zeroblob of length 0 is an empty value.
  if (bytes.empty()) {
    CheckBind(sqlite3_bind_zeroblob(statement_.stmt_, index, 0));
  } else {
    CheckBind(sqlite3_bind_blob64(statement_.stmt_, index, bytes.begin(), bytes.size(),
                                  SQLITE_TRANSIENT));
  }
  return *this;
}

bool SqliteStatement::Scope::Step() {
  int rc = sqlite3_step(statement_.stmt_);
  if (rc == SQLITE_ROW) {
    return true;
  }
  if (rc == SQLITE_DONE) {
    return false;
  }
  // The message carries the SQL with its placeholders, not the bound values. Fail does not return,
  // so no value is needed after it.
  statement_.db_.Fail(rc, sqlite3_sql(statement_.stmt_));
}

void SqliteStatement::Scope::Run() {
  while (Step()) {
  }
}

int64_t SqliteStatement::Scope::Int(int column) const {
  return sqlite3_column_int64(statement_.stmt_, column);
}

std::string_view SqliteStatement::Scope::Text(int column) const {
  // The text is fetched before its size, because fetching may convert the column and so change the
  // byte count. SQL NULL gives an empty view, the same as empty text.
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_.stmt_, column));
  int size = sqlite3_column_bytes(statement_.stmt_, column);
  return text != nullptr ? std::string_view(text, static_cast<size_t>(size)) : std::string_view();
}

ozo::types::byte_range_t SqliteStatement::Scope::Blob(int column) const {
  const auto* data =
      static_cast<const unsigned char*>(sqlite3_column_blob(statement_.stmt_, column));
  int size = sqlite3_column_bytes(statement_.stmt_, column);
  // SQLite answers a null pointer both for SQL NULL and for a blob of length zero, so callers
  // cannot tell them apart here.
  if (data == nullptr) {
    return {};
  }
  return {data, data + size};
}

void SqliteStatement::Scope::CheckBind(int code) const {
  if (code != SQLITE_OK) {
    statement_.db_.Fail(code, "bind");
  }
}

// IMMEDIATE takes the write lock at the start, so waiting for another writer happens in BEGIN and
// not halfway through the transaction.
SqliteTransactionStatements::SqliteTransactionStatements(SqliteDb& db)
    : begin(db, "BEGIN IMMEDIATE"), commit(db, "COMMIT"), rollback(db, "ROLLBACK") {}

SqliteTransaction::SqliteTransaction(SqliteTransactionStatements& statements)
    : commit_(statements.commit), rollback_(statements.rollback) {
  // If BEGIN raises, the object was never constructed, so its destructor does not run and no
  // rollback is tried.
  SqliteStatement::Scope(statements.begin).Run();
}

SqliteTransaction::~SqliteTransaction() {
  if (open_) {
    // An exception leaving a destructor would end the process. ROLLBACK can fail simply because
    // SQLite has already rolled back after an error such as a full disk.
    try {
      SqliteStatement::Scope(rollback_).Run();
    } catch (...) {
      // A failed rollback leaves SQLite to roll back the open transaction itself.
    }
  }
}

void SqliteTransaction::Commit() {
  SqliteStatement::Scope(commit_).Run();
  // Cleared only after COMMIT succeeds: when it raises, the destructor still rolls back.
  open_ = false;
}

}  // namespace cloud
