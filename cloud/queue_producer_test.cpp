// Size limits of the producer and the rebuilding of an unreadable queue database.
#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/cloud/queue_test_fixture.h"

namespace cloud_test {
namespace {

using ProducerTest = QueueTest;

// The counted total goes 5, 11 (refused), 10, 10, 11 (refused). Acknowledging "12345" brings it
// down to 5, and "vwxyz" fills it to 10 again.
TEST_F(ProducerTest, SizeLimitCountsStoredAndHandedOutBytes) {
  auto factory = OpenFactory();
  auto producer = Producer(factory.get(), "q", 10);
  EXPECT_EQ(Add(producer.get(), "12345"), ozo::rcOk);
  EXPECT_EQ(Add(producer.get(), "123456"), ozo::rcOutOfSpace);
  EXPECT_EQ(Add(producer.get(), "abcde"), ozo::rcOk) << "exactly at the limit";
  EXPECT_EQ(Add(producer.get(), ""), ozo::rcOk) << "an empty item takes no room";
  EXPECT_EQ(Add(producer.get(), "x"), ozo::rcOutOfSpace);
  EXPECT_TRUE(tracer()->Contains("does not fit within the size limit of 10 bytes of queue q"));

  auto consumer = Consumer(factory.get(), "q");
  Handed first = Next(consumer.get());
  EXPECT_EQ(first.data, "12345");
  EXPECT_EQ(Add(producer.get(), "x"), ozo::rcOutOfSpace) << "a handed-out item still counts";
  EXPECT_EQ(consumer->Ack(first.token), ozo::rcOk);
  EXPECT_EQ(Add(producer.get(), "vwxyz"), ozo::rcOk);

  // Handed-out items need no acknowledgement for the next one to follow, so Next walks through the
  // queue. Five rounds are more than the three items expected, which would expose a refused item
  // that was stored after all.
  std::vector<std::string> rest;
  for (int i = 0; i < 5; ++i) {
    Handed handed = Next(consumer.get());
    if (handed.rc != ozo::rcOk) {
      break;
    }
    rest.push_back(handed.data);
  }
  EXPECT_EQ(rest, (std::vector<std::string>{"abcde", "", "vwxyz"}))
      << "refused items were not stored";
}

TEST_F(ProducerTest, ZeroLimitStoresWithoutLimitAndMalformedRangesAreRefused) {
  auto factory = OpenFactory();
  auto producer = Producer(factory.get(), "q", 0);
  // 1 << 20 is 1048576 bytes, so the item spreads over many database pages and must come back
  // whole.
  std::string big(1 << 20, 'b');
  EXPECT_EQ(Add(producer.get(), big), ozo::rcOk);
  // The first range ends three bytes before it begins, the second has a null begin with a real
  // end.
  const unsigned char bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(producer->AddData({bytes + 3, bytes}), ozo::rcInvalidArgument);
  EXPECT_EQ(producer->AddData({nullptr, bytes}), ozo::rcInvalidArgument);

  // The big item is the only one stored: the second Next finds nothing, so neither malformed call
  // left a row.
  auto consumer = Consumer(factory.get(), "q");
  EXPECT_EQ(Next(consumer.get()).data, big);
  EXPECT_EQ(Next(consumer.get()).rc, ozo::rcFalse);
}

// Replaces the contents of `path` from `offset` on with `size` bytes of 0xA5.
void Scribble(const std::filesystem::path& path, std::streamoff offset, size_t size) {
  // Opening for both reading and writing keeps the existing contents, so the bytes outside the
  // overwritten stretch survive.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file.is_open());
  file.seekp(offset);
  std::string junk(size, '\xA5');
  file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  ASSERT_TRUE(file.good());
}

// A file that can not be opened reads as an empty string.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct Damage {
  // Becomes the last part of the test's name, so it may hold only characters that GoogleTest
  // accepts there.
  const char* name;
  // Spoils the database file, which holds a few pages of items.
  void (*spoil)(const std::filesystem::path& database);
  // Whether SQLite can still read the file's schema, so that its sound pages are salvaged (half
  // a file is not: the schema names pages past its end).
  bool readable;
};

class RecreationTest : public QueueTest, public ::testing::WithParamInterface<Damage> {};

// Runs once for each kind of damage: fill a database, spoil it while it is closed, open it again
// and check the report, the kept file and the new queues.
TEST_P(RecreationTest, UnreadableDatabaseIsRecreatedAndReportedOncePerQueue) {
  {
    // The inner scope releases the producer and the factory before the file is spoiled, so no open
    // connection writes to it afterwards.
    auto factory = OpenFactory();
    auto old = Producer(factory.get(), "old");
    // 200 items of 100 bytes are 20000 bytes of data, which reaches past byte 12288, where the
    // DamagedPages case stops writing.
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(Add(old.get(), std::string(100, static_cast<char>('a' + i % 26))), ozo::rcOk);
    }
  }
  GetParam().spoil(database());
  // Taken after the damage and before the opening, to show that the rebuild moves the old file
  // without changing it.
  std::string spoiled = ReadAll(database());

  auto factory = OpenFactory();
  ASSERT_TRUE(factory);
  EXPECT_TRUE(tracer()->Contains("was damaged and has been rebuilt: kept "));
  // Comparing the two flags checks both directions: the text must appear for an unreadable file
  // and must be absent for a readable one.
  EXPECT_EQ(tracer()->Contains("lost all of them (the file is not a readable database)"),
            !GetParam().readable);
  EXPECT_EQ(ReadAll(root() / "vynclnt_queues.db.corrupt-1"), spoiled) << "the old file is kept";

  // Starts as a value that neither outcome uses, so a result that was not written would fail the
  // check.
  ozo::ResultCode rc = ozo::rcUnexpected;
  auto producer = Producer(factory.get(), "fresh", 0, &rc);
  EXPECT_EQ(rc, ozo::rcQueueDatabaseRecreated);
  EXPECT_EQ(rc, 0x20000001);
  ASSERT_TRUE(producer);
  // The notice is remembered by owner and queue, so "fresh" gets it once while "old" still has its
  // own to come.
  Producer(factory.get(), "fresh", 0, &rc);
  EXPECT_EQ(rc, ozo::rcOk) << "reported once per queue";
  Producer(factory.get(), "old", 0, &rc);
  EXPECT_EQ(rc, ozo::rcQueueDatabaseRecreated);

  ASSERT_EQ(Add(producer.get(), "new item"), ozo::rcOk);
  auto consumer = Consumer(factory.get(), "fresh");
  Handed handed = Next(consumer.get());
  EXPECT_EQ(handed.data, "new item");
  EXPECT_EQ(consumer->Ack(handed.token), ozo::rcOk);
  // With a readable schema some old items may survive, and which ones depends on the pages hit, so
  // only the unreadable cases have a fixed answer.
  if (!GetParam().readable) {
    EXPECT_EQ(Next(Consumer(factory.get(), "old").get()).rc, ozo::rcFalse) << "old items are gone";
  }

  // Consumer, producer and factory are all released so that the database is closed before it is
  // opened a second time.
  consumer.reset();
  producer.reset();
  factory.reset();
  auto reopened = OpenFactory();
  Producer(reopened.get(), "fresh", 0, &rc);
  EXPECT_EQ(rc, ozo::rcOk) << "a sound database is not recreated again";
}

// DamagedPages writes from offset 4096 to 12288 and so spares the start of the file, where SQLite
// keeps its header and schema.
INSTANTIATE_TEST_SUITE_P(
    Damages, RecreationTest,
    ::testing::Values(Damage{"NotADatabase",
                             [](const std::filesystem::path& db) {
                               // Emptying the file first leaves exactly 3000 bytes of junk, with
                               // nothing of the old database behind them.
                               std::filesystem::resize_file(db, 0);
                               Scribble(db, 0, 3000);
                             },
                             false},
                      Damage{"ShortGarbage",
                             [](const std::filesystem::path& db) {
                               // 20 bytes are fewer than the 100 of an SQLite file header.
                               std::filesystem::resize_file(db, 0);
                               Scribble(db, 0, 20);
                             },
                             false},
                      Damage{"DamagedPages",
                             [](const std::filesystem::path& db) { Scribble(db, 4096, 8192); },
                             true},
                      Damage{"TruncatedPages",
                             [](const std::filesystem::path& db) {
                               std::filesystem::resize_file(db, std::filesystem::file_size(db) / 2);
                             },
                             false}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// A version mismatch is not corruption, so the store must pass the error on and not start a
// rebuild.
TEST_F(ProducerTest, DatabaseOfANewerSchemaIsRefusedAndKept) {
  // Creates the database with the current schema version, 1, and closes it again.
  OpenFactory().reset();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 7", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  // Read after the connection is closed, so the changed version is part of the bytes compared
  // later.
  std::string before = ReadAll(database());

  ozo::ref_ptr<ozo::IQueueFactory> factory;
  EXPECT_EQ(cloud::CreateQueueFactory(root(), factory, tracer()), ozo::rcInvalidVersion);
  EXPECT_FALSE(factory);
  EXPECT_TRUE(tracer()->Contains("schema version 7"));
  EXPECT_EQ(ReadAll(database()), before);
  EXPECT_FALSE(std::filesystem::exists(root() / "vynclnt_queues.db.corrupt-1"));
}

}  // namespace
}  // namespace cloud_test
