#include "cloud/sqlite_schema.h"

#include "ozo/exception.h"
#include "ozo/text.h"

namespace cloud {
namespace {

// Raises `code` with "The <what> <path> <problem>".
[[noreturn]] void Raise(ozo::ResultCode code, const SqliteSchema& schema, const std::string& path,
                        const std::string& problem,
                        ozo::SourceLocation where = ozo::SourceLocation::Current()) {
  std::string text = std::string("The ") + schema.what + " " + path + " " + problem;
  throw ozo::SystemException(code, where.file, where.line, ozo::FromUtf8(text));
}

// Runs a pragma that answers one row and returns its first column as text ("" for no row).
std::string PragmaText(SqliteDb& db, const char* sql) {
  SqliteStatement statement(db, sql);
  SqliteStatement::Scope run(statement);
  return run.Step() ? std::string(run.Text(0)) : std::string();
}

// Runs a pragma that answers one row and returns its first column as a number (0 for no row).
int64_t PragmaInt(SqliteDb& db, const char* sql) {
  SqliteStatement statement(db, sql);
  SqliteStatement::Scope run(statement);
  return run.Step() ? run.Int(0) : 0;
}

}  // namespace

std::unique_ptr<SqliteDb> OpenSqliteDatabase(const std::string& path, const SqliteSchema& schema) {
  auto db = std::make_unique<SqliteDb>(path);
  db->SetBusyTimeout(kSqliteBusyTimeoutMs);
  if (PragmaText(*db, "PRAGMA journal_mode = WAL") != "wal") {
    Raise(ozo::rcNotSupported, schema, path, "can not use write-ahead logging");
  }
  // With write-ahead logging, NORMAL keeps every committed row across a crash of the process.
  db->Execute("PRAGMA synchronous = NORMAL");
  if (std::string check = PragmaText(*db, "PRAGMA integrity_check(1)"); check != "ok") {
    Raise(ozo::rcBasesCorrupted, schema, path, "failed its integrity check: " + check);
  }
  int64_t version = PragmaInt(*db, "PRAGMA user_version");
  if (version == 0) {
    std::string create = std::string("BEGIN IMMEDIATE;\n") + schema.tables +
                         "PRAGMA user_version = " + std::to_string(schema.version) + ";\nCOMMIT;";
    db->Execute(create.c_str());
  } else if (version != schema.version) {
    Raise(ozo::rcInvalidVersion, schema, path,
          "has schema version " + std::to_string(version) + ", this " + schema.reader +
              " reads version " + std::to_string(schema.version));
  }
  return db;
}

}  // namespace cloud
