// A damaged queue database is rebuilt from what can still be read of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/cloud/queue_test_fixture.h"

namespace cloud_test {
namespace {

// DamagePageOf rounds offsets down to multiples of this, so it must equal the page size of the
// database.
constexpr std::streamoff kPageSize = 4096;

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Record `i`: a marker that names it, padded so that two records share a page.
std::string Record(int i) {
  // Adding 1000 gives the markers used here four digits, so they sort as text in the order of
  // their numbers. Record 5 starts with "record-1005;".
  std::string marker = "record-" + std::to_string(1000 + i) + ";";
  // 12 marker bytes and 1500 of padding make 1512: two records fit in a page of 4096 bytes, a
  // third would need 4536.
  return marker + std::string(1500, static_cast<char>('a' + i % 26));
}

class SalvageTest : public QueueTest {
 protected:
  // Stores records 0..count-1 in queue "q" and closes the factory, so the file holds them all.
  void StoreRecords(int count) {
    // The producer is destroyed before the factory, and both are gone on return, so the caller may
    // change the file.
    auto factory = OpenFactory();
    auto producer = Producer(factory.get(), "q");
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(Add(producer.get(), Record(i)), ozo::rcOk);
    }
  }

  // Overwrites with garbage the page of the file that holds record `i` and returns the records
  // whose markers were on that page.
  std::vector<int> DamagePageOf(int i, int count) {
    // The markers are looked up in the raw file, which works because the records are stored as
    // plain bytes.
    std::string bytes = ReadAll(database());
    size_t at = bytes.find("record-" + std::to_string(1000 + i) + ";");
    EXPECT_NE(at, std::string::npos);
    // The integer division drops the offset within the page: 9000 / 4096 is 2, so the page starts
    // at 8192.
    std::streamoff page = static_cast<std::streamoff>(at) / kPageSize * kPageSize;
    std::vector<int> on_page;
    // Neighbours on the same page are lost with record `i`, so the test must expect them to be
    // missing too.
    for (int r = 0; r < count; ++r) {
      size_t found = bytes.find("record-" + std::to_string(1000 + r) + ";");
      if (found != std::string::npos && static_cast<std::streamoff>(found) >= page &&
          static_cast<std::streamoff>(found) < page + kPageSize) {
        on_page.push_back(r);
      }
    }
    std::fstream file(database(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(page);
    std::string junk(kPageSize, '\0');
    for (size_t b = 0; b < junk.size(); ++b) {
      // A fixed pattern makes each run damage the file alike. Its first byte is 17, which is not a
      // b-tree page type of SQLite.
      junk[b] = static_cast<char>((b * 151 + 17) % 253);
    }
    file.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    EXPECT_TRUE(file.good());
    return on_page;
  }

  // Every item of queue "q" of `factory`, handed out and acknowledged, in order.
  static std::vector<std::string> Drain(ozo::IQueueFactory* factory) {
    auto consumer = Consumer(factory, "q");
    std::vector<std::string> items;
    // Ends at the first result other than rcOk. A read that fails midway therefore shows up as
    // missing items in the caller's comparison.
    for (Handed handed = Next(consumer.get()); handed.rc == ozo::rcOk;
         handed = Next(consumer.get())) {
      items.push_back(handed.data);
      EXPECT_EQ(consumer->Ack(handed.token), ozo::rcOk);
    }
    return items;
  }
};

TEST_F(SalvageTest, ReadableRecordsOfADamagedPageAreKeptInOrder) {
  constexpr int kCount = 100;
  // Damage at the beginning, in the middle and at the end, as the salvage must resume after a gap
  // but can find nothing to resume from after the last page.
  for (int damaged : {0, 50, kCount - 1}) {
    SCOPED_TRACE("page of record " + std::to_string(damaged));
    // Each round starts without the files of the round before, so the damaged file is again the
    // first one kept, with suffix 1.
    std::filesystem::remove_all(root());
    StoreRecords(kCount);
    std::vector<int> lost = DamagePageOf(damaged, kCount);
    ASSERT_FALSE(lost.empty());
    std::string spoiled = ReadAll(database());

    // Without this a message of an earlier round could satisfy the checks below.
    tracer()->Clear();
    auto factory = OpenFactory();
    ASSERT_TRUE(factory);
    std::vector<std::string> expected;
    for (int i = 0; i < kCount; ++i) {
      if (std::find(lost.begin(), lost.end(), i) == lost.end()) {
        expected.push_back(Record(i));
      }
    }
    ozo::ResultCode rc = ozo::rcUnexpected;
    Producer(factory.get(), "q", 0, &rc);
    EXPECT_EQ(rc, ozo::rcQueueDatabaseRecreated) << "records were lost";
    std::string kept = "kept " + std::to_string(expected.size()) + " records, lost ";
    EXPECT_TRUE(tracer()->Contains(kept));
    // Behind the last readable record there is no id to count up to, so the trace gives no exact
    // loss for the last page.
    if (damaged != kCount - 1) {
      EXPECT_TRUE(tracer()->Contains(kept + std::to_string(lost.size()) + ";"));
    }
    EXPECT_EQ(ReadAll(root() / "vynclnt_queues.db.corrupt-1"), spoiled) << "kept untouched";
    EXPECT_EQ(Drain(factory.get()), expected);
  }
}

TEST_F(SalvageTest, SecondDamageKeepsBothDamagedFiles) {
  StoreRecords(20);
  DamagePageOf(10, 20);
  std::string first = ReadAll(database());
  // Opens once to rebuild the file and closes it again, so the second damage hits the rebuilt
  // database.
  OpenFactory().reset();
  DamagePageOf(3, 20);
  std::string second = ReadAll(database());
  auto factory = OpenFactory();
  ASSERT_TRUE(factory);
  EXPECT_EQ(ReadAll(root() / "vynclnt_queues.db.corrupt-1"), first);
  EXPECT_EQ(ReadAll(root() / "vynclnt_queues.db.corrupt-2"), second);
  EXPECT_TRUE(tracer()->Contains("the damaged file is kept as " +
                                 (root() / "vynclnt_queues.db.corrupt-2").string()));
  std::vector<std::string> items = Drain(factory.get());
  // A page holds at most two records, so two damaged pages should cost about four of the 20. The
  // bound of 14 leaves some room.
  EXPECT_GE(items.size(), 14u);
  EXPECT_TRUE(std::is_sorted(items.begin(), items.end())) << "the order is kept";
}

}  // namespace
}  // namespace cloud_test
