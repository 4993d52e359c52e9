#include "cloud/sqlite_schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ozo/exception.h"
#include "tests/support/common/temp_dir.h"

namespace cloud {
namespace {

constexpr SqliteSchema kNotes = {
    .what = "notes database",
    .reader = "test",
    .tables = "CREATE TABLE notes(id INTEGER PRIMARY KEY, text TEXT NOT NULL);\n",
    .version = 2,
};

// The first column of the one row `sql` answers on a connection of its own.
std::string Query(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  std::string text;
  if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return text;
}

// The bytes of the file at `path`.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SqliteSchemaTest, CreatesTheTablesOnceInWriteAheadLogging) {
  vyn_test::TempDir dir;
  const std::string path = dir.NarrowPath("notes.db");
  OpenSqliteDatabase(path, kNotes)->Execute("INSERT INTO notes(text) VALUES('kept')");
  EXPECT_EQ(Query(path, "PRAGMA user_version"), "2");
  EXPECT_EQ(Query(path, "PRAGMA journal_mode"), "wal");
  // Opening again leaves the tables and their rows as they are.
  auto db = OpenSqliteDatabase(path, kNotes);
  SqliteStatement count(*db, "SELECT count(*), max(text) FROM notes");
  SqliteStatement::Scope run(count);
  ASSERT_TRUE(run.Step());
  EXPECT_EQ(run.Int(0), 1);
  EXPECT_EQ(run.Text(1), "kept");
}

TEST(SqliteSchemaTest, RefusesWhatItCannotReadAndLeavesTheFile) {
  struct Case {
    const char* name;
    const char* content;
    const char* sql;
    ozo::ResultCode code;
    const char* message;
  } cases[] = {
      {"another version", nullptr, "CREATE TABLE t(x); PRAGMA user_version = 3;",
       ozo::rcInvalidVersion, "has schema version 3, this test reads version 2"},
      {"not a database", "SQLite format 3\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f\x7f", nullptr,
       ozo::rcBasesCorrupted, "file is not a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vyn_test::TempDir dir;
    const std::string path = dir.NarrowPath("notes.db");
    if (c.content != nullptr) {
      std::ofstream(path, std::ios::binary) << c.content << std::string(100, '\x7f');
    } else {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(db, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(db);
    }
    const std::string before = ReadAll(path);
    try {
      OpenSqliteDatabase(path, kNotes);
      ADD_FAILURE() << "opened";
    } catch (const ozo::SystemException& e) {
      EXPECT_EQ(e.Code(), c.code);
      EXPECT_NE(ozo::DisplayChain(e).find(c.message), std::string::npos) << ozo::DisplayChain(e);
    }
    if (c.content != nullptr) {
      EXPECT_TRUE(ReadAll(path) == before) << "the file is left as it was";
    } else {
      EXPECT_EQ(Query(path, "PRAGMA user_version"), "3");
    }
  }
}

}  // namespace
}  // namespace cloud
