#include "cloud/sqlite_checkpointer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include "cloud/sqlite_db.h"
#include "cloud/sqlite_schema.h"
#include "tests/support/common/temp_dir.h"

namespace cloud {
namespace {

constexpr SqliteSchema kRows = {
    .what = "rows database",
    .reader = "test",
    .tables = "CREATE TABLE rows(id INTEGER PRIMARY KEY, text TEXT NOT NULL);\n",
    .version = 1,
};
// A write-ahead log frame: its header and one page of the default size.
constexpr int64_t kFrameBytes = 24 + 4096;

int64_t FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<int64_t>(info.st_size) : -1;
}

class SqliteCheckpointerTest : public ::testing::Test {
 protected:
  SqliteCheckpointerTest()
      : path_(dir_.NarrowPath("rows.db")),
        db_(OpenSqliteDatabase(path_, kRows)),
        insert_(*db_, "INSERT INTO rows(text) VALUES('a row of text')") {}

  // Commits `count` rows, one transaction each: a frame or more of log each.
  void Commit(int count) {
    for (int i = 0; i < count; ++i) {
      SqliteStatement::Scope(insert_).Run();
    }
  }
  int64_t Rows() {
    SqliteStatement count(*db_, "SELECT count(*) FROM rows");
    SqliteStatement::Scope run(count);
    EXPECT_TRUE(run.Step());
    return run.Int(0);
  }

  vyn_test::TempDir dir_;
  std::string path_;
  std::unique_ptr<SqliteDb> db_;
  SqliteStatement insert_;
};

TEST_F(SqliteCheckpointerTest, CopiesTheLogIntoTheDatabaseWhileCommitsGoOn) {
  int64_t empty = FileSize(path_);
  {
    SqliteCheckpointer checkpointer(*db_, path_);
    // Past the thread's threshold, below the size at which the committer would checkpoint.
    Commit(kCheckpointFrames + 200);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (FileSize(path_) == empty && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(FileSize(path_), empty) << "no checkpoint copied the log";
  }
  EXPECT_EQ(Rows(), kCheckpointFrames + 200);
}

TEST_F(SqliteCheckpointerTest, TheLogStaysBoundedUnderCommitsWithoutAPause) {
  SqliteCheckpointer checkpointer(*db_, path_);
  constexpr int kCommits = 4 * kMaxLogFrames;
  Commit(kCommits);
  // Without a checkpoint that reaches its end the log would hold a frame per commit; it starts
  // over at the latest when it reaches kMaxLogFrames (a commit adds at most a few frames).
  EXPECT_LE(FileSize(path_ + "-wal"), (kMaxLogFrames + 16) * kFrameBytes);
  EXPECT_EQ(Rows(), kCommits);
}

TEST_F(SqliteCheckpointerTest, SqliteCheckpointsByItselfAgainAfterTheCheckpointerEnds) {
  { SqliteCheckpointer checkpointer(*db_, path_); }
  int64_t empty = FileSize(path_);
  // SQLite's own checkpoint runs in the commit that fills the log, before the commit returns.
  Commit(kCheckpointFrames + 10);
  EXPECT_GT(FileSize(path_), empty);
}

}  // namespace
}  // namespace cloud
