/*
 * Runs the store against real database files in a temporary folder. Rows are added and listed
 * through the public calls, while damaged or foreign files are prepared directly on disk before a
 * store opens them. The tests work from one thread and do not exercise shared batches.
 */
#include "service/statistics_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <iterator>

#include "ozo/exception.h"
#include "tests/support/common/temp_dir.h"
#include "vyn/statistics_envelope.h"

namespace vynd {
namespace {

// Leaves id, kind and key_id at zero, so a test sets only the fields it is about.
StoredStatistic Row(std::string service, uint32_t stat_id, std::string payload) {
  StoredStatistic row;
  row.received_ms = 1709284502114;
  row.service = std::move(service);
  row.session = "00000000000000ff";
  row.stat_id = stat_id;
  row.form = vyn::kPayloadScrambled;
  row.payload.assign(payload.begin(), payload.end());
  return row;
}

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class StatisticsStoreTest : public ::testing::Test {
 protected:
  // Gives the same file throughout one test, which lets a test reopen it; each test has its own
  // fixture and folder.
  std::string Path() const { return dir_.NarrowPath("vynd.db"); }
  vyn_test::TempDir dir_;
};

TEST_F(StatisticsStoreTest, KeepsEveryFieldAcrossReopening) {
  // The explicit lengths keep embedded zero bytes, at which a plain literal would end.
  std::vector<StoredStatistic> added = {Row("S", 1, "one"), Row(std::string("a\0/b\xff", 5), 2, ""),
                                        Row("P", 0xFFFFFFFF, std::string("\0\x01\x02", 3))};
  added[1].form = vyn::kPayloadNone;
  added[2].form = vyn::kPayloadEncrypted;
  // The largest 32-bit value shows that the 64-bit column brings it back without a sign change.
  added[2].key_id = 0xFFFFFFFF;
  added[2].kind = 66;
  {
    // The enclosing scope destroys this store, so the rows below must come from the file.
    StatisticsStore store(Path());
    for (size_t i = 0; i < added.size(); ++i) {
      added[i].id = store.Add(added[i]);
      EXPECT_EQ(added[i].id, static_cast<int64_t>(i + 1));
    }
  }
  StatisticsStore reopened(Path());
  // Holds only if the order matches too, as the vectors are compared element by element.
  EXPECT_EQ(reopened.List({}), added);
}

TEST_F(StatisticsStoreTest, FiltersByServiceStatisticAndPage) {
  StatisticsStore store(Path());
  for (const StoredStatistic& row :
       {Row("S", 1, "a"), Row("T", 1, "b"), Row("S", 2, "c"), Row("S", 1, "d")}) {
    store.Add(row);
  }
  auto payloads = [&](const StatisticsFilter& filter) {
    std::string text;
    for (const StoredStatistic& row : store.List(filter)) {
      text.append(row.payload.begin(), row.payload.end());
    }
    return text;
  };
  // One filter is narrowed step by step, so each expected text is a subset of the one before,
  // until it is reset.
  StatisticsFilter filter;
  EXPECT_EQ(payloads(filter), "abcd");
  filter.service = "S";
  EXPECT_EQ(payloads(filter), "acd");
  filter.stat_id = 1;
  EXPECT_EQ(payloads(filter), "ad");
  // Row ids start at 1, so this drops "a" and leaves "d", whose id is 4.
  filter.after_id = 1;
  EXPECT_EQ(payloads(filter), "d");
  filter = {};
  filter.limit = 2;
  EXPECT_EQ(payloads(filter), "ab");
  // A limit above the maximum is lowered, not refused as it is in a query.
  filter.limit = kMaxListLimit + 5;
  EXPECT_EQ(payloads(filter), "abcd");
  // Filter values are data: SQL in them matches nothing and changes nothing.
  filter = {};
  filter.service = "S' OR '1'='1";
  EXPECT_EQ(payloads(filter), "");
  filter.service = "S'; DROP TABLE statistics; --";
  EXPECT_EQ(payloads(filter), "");
  // The full listing shows that the table survived the DROP text.
  EXPECT_EQ(payloads({}), "abcd");
}

TEST_F(StatisticsStoreTest, RefusesADamagedDatabaseAndLeavesItAsItIs) {
  {
    std::ofstream out(Path(), std::ios::binary);
    // These 115 bytes begin like a SQLite file, but 0x7f stands where the signature's closing zero
    // belongs.
    out << "SQLite format 3" << std::string(100, '\x7f');
  }
  std::string before = FileText(Path());
  EXPECT_THROW(StatisticsStore store(Path()), ozo::SystemException);
  EXPECT_EQ(FileText(Path()), before);
}

TEST_F(StatisticsStoreTest, RefusesAnotherSchemaVersion) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Path().c_str(), &db), SQLITE_OK);
  // Version 9 differs from the 1 in the store's schema.
  ASSERT_EQ(
      sqlite3_exec(db, "CREATE TABLE t(x); PRAGMA user_version = 9;", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  // Caught by hand because the error code matters, not just the exception type.
  try {
    StatisticsStore store(Path());
    ADD_FAILURE() << "opened";
  } catch (const ozo::SystemException& e) {
    EXPECT_EQ(e.Code(), ozo::rcInvalidVersion);
  }
}

TEST_F(StatisticsStoreTest, RefusesAPathThatCannotBeOpened) {
  // SQLite can create a missing file but not the folders above it.
  EXPECT_THROW(StatisticsStore store(dir_.NarrowPath("missing/folder/vynd.db")),
               ozo::SystemException);
  EXPECT_THROW(StatisticsStore store(""), ozo::SystemException);
}

}  // namespace
}  // namespace vynd
