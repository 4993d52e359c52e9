/*
 * Checks the catalog's rules in memory, without loading or saving a file: entry order, eviction by
 * type, expiry by age, type changes and lookup by digest. Entries are named by one character that
 * becomes the first byte of their digest, so a whole catalog or a list of removed entries can be
 * compared as a short string such as "wbn". Operations that remove entries append them to a list
 * the caller passes in, and the tests compare that list with what is left in the catalog. Time
 * comes from a fixed clock that the tests move by hand.
 */
#include "p2p_file_storage/storage_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ozo/exception.h"
#include "platform/file_time.h"
#include "tests/support/policy/policy_test_host.h"

namespace vyn {
namespace {

// Kept in 64 bits, so products such as 31 * kMiB and the sums built from them are computed without
// overflow.
constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kStart = 133000000000000000ull;
constexpr uint64_t kSecond = platform::kFileTimePerSecond;
constexpr uint64_t kDay = 86400 * kSecond;

constexpr ElementType kAutomatic = ElementType::Automatic;
constexpr ElementType kWaiting = ElementType::ConfirmWaiting;
constexpr ElementType kOffered = ElementType::ConfirmOffered;

// The digest of the entry called `name`.
Md5 Digest(char name) {
  Md5 md5{};
  md5[0] = static_cast<uint8_t>(name);
  // A fixed nonzero last byte gives the comparison something to match beyond the name. Digest('a')
  // is 61, fourteen zero bytes and A5.
  md5[15] = 0xA5;
  return md5;
}

// The names of the entries, in order.
std::string Names(const std::vector<ElementInfo>& entries) {
  // Reverses Digest by reading the first byte back, so entries 'a', 'b' and 'c' in that order give
  // "abc".
  std::string names;
  for (const ElementInfo& entry : entries) {
    names += static_cast<char>(entry.md5[0]);
  }
  return names;
}
// For removed entries the string shows the order of removal as well as the names.
std::string Names(const std::vector<RemovedEntry>& entries) {
  std::string names;
  for (const RemovedEntry& entry : entries) {
    names += static_cast<char>(entry.md5[0]);
  }
  return names;
}

class StorageCatalogTest : public ::testing::Test {
 protected:
  // Adds entry `name` one second after the previous one.
  void Add(char name, ElementType type, uint64_t size, std::u16string_view description = u"") {
    clock_.Advance(kSecond);
    std::vector<RemovedEntry> removed;
    catalog_.AddToCatalog(Digest(name), size, description, type, removed);
    // Guards the set-up: an addition that evicted something would falsify the entries a test
    // counts on. ASSERT_TRUE leaves this helper only, so the test itself continues.
    ASSERT_TRUE(removed.empty()) << Names(removed);
  }

  // Declared before catalog_, so the fixed time is in place when the catalog is built and lasts
  // until it is destroyed.
  vyn_test::FixedClock clock_{kStart};
  StorageCatalog catalog_;
};

TEST_F(StorageCatalogTest, NewEntriesGoToTheBackWithTheCurrentTime) {
  EXPECT_EQ(catalog_.maxStorSize(), 30 * kMiB);
  EXPECT_FALSE(catalog_.catalogChanged());
  Add('a', kAutomatic, 10, u"first \u00e9");
  // An object of zero bytes is a valid entry.
  Add('b', kOffered, 0);
  Add('c', kWaiting, 5 * kMiB, u"third");

  std::vector<ElementInfo> entries = catalog_.Snapshot();
  ASSERT_EQ(Names(entries), "abc");
  // Add moves the clock first, so the first entry lies one second after kStart and the third lies
  // three seconds after it.
  EXPECT_EQ(entries[0].fileTime, kStart + kSecond);
  EXPECT_EQ(entries[2].fileTime, kStart + 3 * kSecond);
  EXPECT_EQ(entries[0].fileSize, 10u);
  EXPECT_EQ(entries[0].objInfo, u"first \u00e9");
  EXPECT_EQ(entries[1].type, kOffered);
  EXPECT_TRUE(catalog_.catalogChanged());

  std::optional<ElementInfo> found = catalog_.FindEntry(Digest('c'));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->fileSize, 5 * kMiB);
  EXPECT_EQ(found->objInfo, u"third");
  EXPECT_TRUE(catalog_.HasEntry(Digest('b')));
  EXPECT_FALSE(catalog_.HasEntry(Digest('z')));
  EXPECT_FALSE(catalog_.FindEntry(Digest('z')).has_value());
}

TEST_F(StorageCatalogTest, EntriesAreComparedByAllSixteenBytes) {
  Add('a', kAutomatic, 1);
  Md5 other = Digest('a');
  // Flips the lowest bit of the last byte, A5 to A4, and leaves the other fifteen bytes equal.
  other[15] ^= 1;
  EXPECT_FALSE(catalog_.HasEntry(other));
  EXPECT_TRUE(catalog_.HasEntry(Digest('a')));
}

TEST_F(StorageCatalogTest, AddingMakesRoomByTypeInTheGivenOrder) {
  struct Stored {
    char name;
    ElementType type;
    uint64_t mib;
  };
  struct Case {
    const char* what;
    // Sizes are in MiB and are measured against the default limit of 30 MiB. `removed` lists
    // evictions in the order they happen, and `after` lists what remains from front to back.
    std::vector<Stored> before;
    Stored added;
    bool accepted;
    std::string removed;
    std::string after;
  };
  // In the first case 10 + 8 + 10 are stored and 6 are added, which makes 34. Removing "a" brings
  // that to 24, so "b" may stay. The two waiting cases with "o" mark the boundary: giving up 3 + 4
  // leaves 20, and 10 more make exactly 30, while 11 make 31 and are refused with nothing removed.
  const Case cases[] = {
      {"automatic evicts the oldest automatic entries until the total fits",
       {{'a', kAutomatic, 10}, {'w', kWaiting, 8}, {'b', kAutomatic, 10}},
       {'n', kAutomatic, 6},
       true,
       "a",
       "wbn"},
      {"automatic fails when the automatic entries cannot make room",
       {{'a', kAutomatic, 3}, {'w', kWaiting, 8}, {'v', kWaiting, 17}},
       {'n', kAutomatic, 6},
       false,
       "",
       "awv"},
      {"waiting evicts automatic entries first, then waiting ones",
       {{'a', kAutomatic, 5}, {'w', kWaiting, 10}, {'b', kAutomatic, 5}, {'v', kWaiting, 8}},
       {'n', kWaiting, 14},
       true,
       "abw",
       "vn"},
      {"waiting may use exactly the automatic and waiting entries",
       {{'o', kOffered, 20}, {'a', kAutomatic, 3}, {'w', kWaiting, 4}},
       {'n', kWaiting, 10},
       true,
       "aw",
       "on"},
      {"waiting fails when automatic and waiting entries cannot make room",
       {{'o', kOffered, 20}, {'a', kAutomatic, 3}, {'w', kWaiting, 4}},
       {'n', kWaiting, 11},
       false,
       "",
       "oaw"},
      {"offered evicts automatic, then waiting, then offered entries",
       {{'o', kOffered, 6},
        {'a', kAutomatic, 4},
        {'w', kWaiting, 4},
        {'p', kOffered, 6},
        {'b', kAutomatic, 4}},
       {'n', kOffered, 20},
       true,
       "abwo",
       "pn"},
      {"offered is accepted when only offered entries can go",
       {{'o', kOffered, 15}, {'p', kOffered, 15}},
       {'n', kOffered, 10},
       true,
       "o",
       "pn"},
      {"nothing goes while the new total is exactly the limit",
       {{'a', kAutomatic, 10}, {'w', kWaiting, 10}},
       {'n', kAutomatic, 10},
       true,
       "",
       "awn"},
      {"an object larger than the whole limit never fits", {}, {'n', kOffered, 31}, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StorageCatalog catalog;
    for (const Stored& stored : c.before) {
      std::vector<RemovedEntry> none;
      // The clock stands still here, so the stored entries share one time and the oldest is the
      // one nearest the front.
      catalog.AddToCatalog(Digest(stored.name), stored.mib * kMiB, u"", stored.type, none);
    }
    // The caller's list is appended to, never cleared.
    const RemovedEntry earlier{Digest('!'), kAutomatic};
    // The '!' entry is there before the call and must still come first afterwards, whether the
    // addition succeeds or is refused.
    std::vector<RemovedEntry> removed = {earlier};
    bool accepted = true;
    try {
      catalog.AddToCatalog(Digest(c.added.name), c.added.mib * kMiB, u"new", c.added.type, removed);
    } catch (const ozo::SystemException& e) {
      accepted = false;
      EXPECT_EQ(e.Code(), ozo::rcOutOfSpace);
      EXPECT_EQ(e.Message(), u"No space in catalog");
    }
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(Names(removed), "!" + c.removed);
    EXPECT_EQ(Names(catalog.Snapshot()), c.after);
    // Starts at 1 to pass over the '!' entry, then checks that each removed entry is reported with
    // the type it was stored with.
    for (size_t i = 1; i < removed.size(); ++i) {
      for (const Stored& stored : c.before) {
        if (removed[i].md5 == Digest(stored.name)) {
          EXPECT_EQ(removed[i].type, stored.type) << stored.name;
        }
      }
    }
    uint64_t total = 0;
    for (const ElementInfo& entry : catalog.Snapshot()) {
      total += entry.fileSize;
    }
    // Holds for accepted and refused additions alike: the stored total stays within the limit.
    EXPECT_LE(total, catalog.maxStorSize());
  }
}

TEST_F(StorageCatalogTest, ARefusedAdditionChangesNothing) {
  // With a limit of 10 MiB, 8 stored and 3 added make 11. An automatic object cannot push out a
  // waiting one, so the addition below has to fail.
  catalog_.SetMaxStorSize(static_cast<uint32_t>(10 * kMiB));
  Add('w', kWaiting, 8 * kMiB);
  const std::vector<ElementInfo> before = catalog_.Snapshot();
  std::vector<RemovedEntry> removed;
  EXPECT_THROW(catalog_.AddToCatalog(Digest('n'), 3 * kMiB, u"", kAutomatic, removed),
               ozo::SystemException);
  EXPECT_TRUE(removed.empty());
  std::vector<ElementInfo> after = catalog_.Snapshot();
  ASSERT_EQ(Names(after), Names(before));
  EXPECT_EQ(after[0].type, kWaiting);
  EXPECT_EQ(after[0].fileTime, before[0].fileTime);
}

TEST_F(StorageCatalogTest, OnlyEntriesAtTheFrontOlderThanThirtyDaysExpire) {
  struct Case {
    const char* what;
    // Storage times relative to kStart, in entry order.
    std::vector<int64_t> stored;
    std::string expired;
  };
  // Signed, because storage times are given as negative offsets from kStart.
  const int64_t month = static_cast<int64_t>(30 * kDay);
  const int64_t second = static_cast<int64_t>(kSecond);
  // Age counts in whole seconds and must exceed 30 days. An entry stored one tick less than 30
  // days and one second ago still counts as 30 days and stays. The scan starts at the front and
  // stops at the first entry that is not old enough, which shields old entries behind it.
  const Case cases[] = {
      {"one second more than 30 days goes, exactly 30 days stays",
       {-month - second, -month, -month + second},
       "a"},
      {"a fraction of a second more than 30 days still counts as 30 days",
       {-month - second + 1},
       ""},
      {"several old entries at the front go together",
       {-3 * month, -2 * month, -month - second, -1},
       "abc"},
      {"an old entry behind a young front entry stays", {-second, -3 * month}, ""},
      {"a front entry stored in the future stops the expiry",
       {10 * static_cast<int64_t>(kDay), -3 * month},
       ""},
      {"an empty catalog expires nothing", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StorageCatalog catalog;
    char name = 'a';
    for (int64_t at : c.stored) {
      // A negative offset wraps when cast to unsigned, and the addition wraps back, so the result
      // is kStart minus the offset's magnitude.
      clock_.Set(kStart + static_cast<uint64_t>(at));
      std::vector<RemovedEntry> none;
      catalog.AddToCatalog(Digest(name++), 1, u"", kWaiting, none);
    }
    // Brings the clock to the moment of the expiry, against which the offsets above were chosen.
    clock_.Set(kStart);
    std::vector<RemovedEntry> removed;
    catalog.ExpireOld(removed);
    EXPECT_EQ(Names(removed), c.expired);
    EXPECT_EQ(Names(catalog.Snapshot()).size(), c.stored.size() - c.expired.size());
    for (const RemovedEntry& entry : removed) {
      EXPECT_EQ(entry.type, kWaiting);
    }
  }
}

TEST_F(StorageCatalogTest, CheckCachedAsksForConfirmationOfAutomaticEntriesOnly) {
  struct Case {
    ElementType stored;
    bool needsConfirmation;
    ElementType after;
  };
  // A needed confirmation turns an automatic entry into a waiting one. Waiting and offered entries
  // keep their type, so an object that was already offered does not go back to waiting.
  const Case cases[] = {
      {kAutomatic, false, kAutomatic}, {kAutomatic, true, kWaiting}, {kWaiting, true, kWaiting},
      {kOffered, true, kOffered},      {kOffered, false, kOffered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.stored) << " " << c.needsConfirmation);
    StorageCatalog catalog;
    std::vector<RemovedEntry> none;
    catalog.AddToCatalog(Digest('a'), 1, u"", c.stored, none);
    // The result tells whether the digest is cached, whatever the entry's type; the missing 'b'
    // below gives false.
    EXPECT_TRUE(catalog.CheckCached(Digest('a'), c.needsConfirmation));
    EXPECT_EQ(catalog.FindEntry(Digest('a'))->type, c.after);
    EXPECT_FALSE(catalog.CheckCached(Digest('b'), c.needsConfirmation));
  }
}

TEST_F(StorageCatalogTest, MarkOfferedChangesTheEntryOfItsDigest) {
  Add('a', kAutomatic, 1);
  Add('w', kWaiting, 1);
  EXPECT_TRUE(catalog_.MarkOffered(Digest('w')));
  EXPECT_FALSE(catalog_.MarkOffered(Digest('z')));
  EXPECT_EQ(catalog_.FindEntry(Digest('w'))->type, kOffered);
  EXPECT_EQ(catalog_.FindEntry(Digest('a'))->type, kAutomatic);
}

TEST_F(StorageCatalogTest, EraseRemovesTheFirstEntryOfItsDigestOnly) {
  Add('a', kAutomatic, 1);
  Add('o', kOffered, 2);
  // The catalog holds two entries of the same digest here. Their types and sizes differ, which
  // shows below which of them was erased.
  Add('a', kWaiting, 3);
  std::vector<RemovedEntry> removed;
  EXPECT_TRUE(catalog_.EraseEntry(Digest('a'), removed));
  EXPECT_EQ(removed, (std::vector<RemovedEntry>{{Digest('a'), kAutomatic}}));
  std::vector<ElementInfo> entries = catalog_.Snapshot();
  ASSERT_EQ(Names(entries), "oa");
  // Size 3 identifies the later "a", so the one at the front was removed.
  EXPECT_EQ(entries[1].fileSize, 3u);

  EXPECT_FALSE(catalog_.EraseEntry(Digest('z'), removed));
  EXPECT_EQ(removed.size(), 1u);
}

TEST_F(StorageCatalogTest, ListOfferedAppendsTheOfferedDigestsInOrder) {
  // The '!' digest shows that the list is appended to and not cleared, including by the calls that
  // find nothing to offer.
  std::vector<Md5> list = {Digest('!')};
  catalog_.ListOffered(list);
  EXPECT_EQ(list, std::vector<Md5>{Digest('!')});

  Add('a', kAutomatic, 1);
  catalog_.ListOffered(list);
  EXPECT_EQ(list, std::vector<Md5>{Digest('!')});

  Add('o', kOffered, 1);
  Add('w', kWaiting, 1);
  Add('p', kOffered, 1);
  catalog_.ListOffered(list);
  EXPECT_EQ(list, (std::vector<Md5>{Digest('!'), Digest('o'), Digest('p')}));
}

}  // namespace
}  // namespace vyn
