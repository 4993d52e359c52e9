#include "cloud/sqlite_schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ozo/exception.h"
#include "tests/support/common/temp_dir.h"

namespace cloud {
namespace {

// Version 2 differs from the field's default of 1, so a 2 read back from a file shows that this
// schema's version was written.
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
  // A statement that fails to prepare or has no row leaves the text empty, which then fails the
  // caller's comparison.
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
  // The connection is a temporary that closes at the end of this statement, so the checks below
  // see what the file itself kept.
  OpenSqliteDatabase(path, kNotes)->Execute("INSERT INTO notes(text) VALUES('kept')");
  EXPECT_EQ(Query(path, "PRAGMA user_version"), "2");
  // Write-ahead logging is recorded in the file, so a connection that never asked for it reports
  // it too.
  EXPECT_EQ(Query(path, "PRAGMA journal_mode"), "wal");
  // Opening again leaves the tables and their rows as they are.
  auto db = OpenSqliteDatabase(path, kNotes);
  SqliteStatement count(*db, "SELECT count(*), max(text) FROM notes");
  SqliteStatement::Scope run(count);
  ASSERT_TRUE(run.Step());
  EXPECT_EQ(run.Int(0), 1);
  EXPECT_EQ(run.Text(1), "kept");
}

TEST(SqliteSchemaTest, ANewDatabaseAndItsLogAreTheOwnersOnly) {
  vyn_test::TempDir dir;
  const std::string path = dir.NarrowPath("notes.db");
  // With no umask, a mode of 0600 can only come from the code; under 077 even a file created with
  // 0666 would end up as 0600. The umask belongs to the whole process, so it is put back right
  // after the open.
  mode_t umask_before = umask(0);
  auto db = OpenSqliteDatabase(path, kNotes);
  umask(umask_before);
  // The log and its index exist only while a connection is open, so `db` stays open through the
  // loop.
  db->Execute("INSERT INTO notes(text) VALUES('in clear')");
  for (const std::string& file : {path, path + "-wal", path + "-shm"}) {
    SCOPED_TRACE(file);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

TEST(SqliteSchemaTest, ReadOnlyAccessReadsAndRefusesToWrite) {
  vyn_test::TempDir dir;
  // Each odd character means something in a URI or must be escaped there: the name has to reach
  // SQLite as "odd%20%3F%23%25name.db", or '?' would start the query early.
  const std::string path = dir.NarrowPath("odd ?#%name.db");
  OpenSqliteDatabase(path, kNotes)->Execute("INSERT INTO notes(text) VALUES('kept')");
  // Closing the last connection has copied the log into the database, so these bytes include the
  // row, and immutable access, which reads no log, can find it.
  const std::string before = ReadAll(path);
  for (SqliteAccess access : {SqliteAccess::kReadOnly, SqliteAccess::kImmutable}) {
    SCOPED_TRACE(static_cast<int>(access));
    SqliteDb db(path, access);
    SqliteStatement text(db, "SELECT text FROM notes");
    {
      SqliteStatement::Scope run(text);
      ASSERT_TRUE(run.Step());
      EXPECT_EQ(run.Text(0), "kept");
    }
    try {
      db.Execute("INSERT INTO notes(text) VALUES('refused')");
      ADD_FAILURE() << "a read-only connection wrote";
    } catch (const ozo::ResultCodeException& e) {
      EXPECT_EQ(e.Code(), ozo::rcAccessDenied);
    }
  }
  EXPECT_EQ(ReadAll(path), before);
  // A missing file is not created.
  EXPECT_THROW(SqliteDb(dir.NarrowPath("missing.db"), SqliteAccess::kReadOnly),
               ozo::ResultCodeException);
  // An input stream does not create a missing file, so this look cannot disturb the result.
  EXPECT_FALSE(std::ifstream(dir.NarrowPath("missing.db")).good());
}

TEST(SqliteSchemaTest, RefusesWhatItCannotReadAndLeavesTheFile) {
  // A case with `content` writes those bytes as the file; one without builds a real database by
  // running `sql`.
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
      // The content resembles the start of an SQLite header but has 0x7f where the header's
      // sixteenth byte is zero. With the padding the file is 15 + 10 + 100 = 125 bytes, longer
      // than the 100-byte header.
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
    // Bytes are compared only for the damaged file. The other one is switched to write-ahead
    // logging before its version is checked, which changes its header, so the test looks at its
    // version instead.
    if (c.content != nullptr) {
      EXPECT_TRUE(ReadAll(path) == before) << "the file is left as it was";
    } else {
      EXPECT_EQ(Query(path, "PRAGMA user_version"), "3");
    }
  }
}

}  // namespace
}  // namespace cloud
