/*
 * Exercises the helper that handles a vector through an untyped pointer: its count, element
 * addresses, element type and resizing. Byte vectors stand for plain elements, and vectors of
 * Entry for elements with a record description. Results come back through out parameters next to a
 * result code, so the tests check both. The last tests tie vectors to the host allocator to see
 * where new elements get their memory and what a failed allocation leaves behind.
 */
#include "ozo/ser_vector_helper.h"

#include <gtest/gtest.h>

#include "ozo/record.h"
#include "tests/support/common/host_fixture.h"

namespace {

struct Entry {
  ozo::types::wstring_t id;
  uint32_t amount = 0;
  // True by default, so an appended Entry that was only zero-filled would be noticed.
  bool checkVyn = true;
};
OZO_RECORD(Entry, 0x7E570301, "Entry",
           ozo::Field(&Entry::id, "id", ozo::kTypeWideString, ozo::kFlagNone),
           ozo::Field(&Entry::amount, "amount", ozo::kTypeInt32, ozo::kFlagNone),
           ozo::Field(&Entry::checkVyn, "checkVyn", ozo::kTypeBool, ozo::kFlagNone));

using Entries = ozo::types::vector_t<Entry>;
using Bytes = ozo::types::bytes_t;
using Texts = ozo::types::vector_t<ozo::types::string_t>;

const ozo::SerVectorHelper& BytesHelper() {
  return ozo::kVectorHelper<Bytes>;
}
const ozo::SerVectorHelper& EntriesHelper() {
  return ozo::kVectorHelper<Entries>;
}

class SerVectorHelperTest : public vyn_test::HostFixture {};

TEST_F(SerVectorHelperTest, GetElementAddressesElementsAndRefusesIndexAtCount) {
  Bytes bytes{10, 20, 30};
  void* element = nullptr;
  ASSERT_EQ(BytesHelper().GetElement(&bytes, 2, &element), ozo::rcOk);
  EXPECT_EQ(element, &bytes[2]);
  // Set to something other than null first, so the null after the refused call shows that the
  // helper cleared it.
  element = &bytes;
  // With three elements the last valid index is 2; 3 equals the count and is refused.
  EXPECT_EQ(BytesHelper().GetElement(&bytes, 3, &element), ozo::rcInvalidArgument);
  EXPECT_EQ(element, nullptr);

  size_t count = 0;
  ASSERT_EQ(BytesHelper().GetCount(&bytes, &count), ozo::rcOk);
  EXPECT_EQ(count, 3u);
}

TEST_F(SerVectorHelperTest, ElementMetaIsTheRecordBlockOrNotFound) {
  // Starts out non-null for the byte vector, whose elements have no meta block: the call must
  // answer not found and also reset the pointer.
  const ozo::StructMetaInfo* meta = ozo::RecordMeta<Entry>();
  EXPECT_EQ(BytesHelper().GetElementMeta(&meta), ozo::rcNotFound);
  EXPECT_EQ(meta, nullptr);
  ASSERT_EQ(EntriesHelper().GetElementMeta(&meta), ozo::rcOk);
  EXPECT_EQ(meta, ozo::RecordMeta<Entry>());

  size_t size = 0;
  ASSERT_EQ(BytesHelper().GetElementSize(&size), ozo::rcOk);
  EXPECT_EQ(size, 1u);
  ASSERT_EQ(EntriesHelper().GetElementSize(&size), ozo::rcOk);
  EXPECT_EQ(size, sizeof(Entry));
}

// Takes the vector and the out parameter in turn, so a null in either place is seen to be refused
// by itself.
TEST_F(SerVectorHelperTest, EveryNullPointerIsAnInvalidArgument) {
  Bytes bytes{1};
  size_t number = 0;
  void* element = nullptr;
  const ozo::SerVectorHelper& helper = BytesHelper();
  EXPECT_EQ(helper.Resize(nullptr, 1), ozo::rcInvalidArgument);
  EXPECT_EQ(helper.GetCount(nullptr, &number), ozo::rcInvalidArgument);
  EXPECT_EQ(helper.GetCount(&bytes, nullptr), ozo::rcInvalidArgument);
  EXPECT_EQ(helper.GetElement(nullptr, 0, &element), ozo::rcInvalidArgument);
  EXPECT_EQ(helper.GetElement(&bytes, 0, nullptr), ozo::rcInvalidArgument);
  EXPECT_EQ(helper.GetElementMeta(nullptr), ozo::rcInvalidArgument);
  EXPECT_EQ(helper.GetElementSize(nullptr), ozo::rcInvalidArgument);
  EXPECT_EQ(bytes.size(), 1u);
}

// Grows from 2 to 5, then shrinks to 1 and to 0. The bytes that remain keep their values, and the
// three added ones are zero.
TEST_F(SerVectorHelperTest, ResizeAppendsZeroBytesAndEmpties) {
  Bytes bytes{7, 8};
  ASSERT_EQ(BytesHelper().Resize(&bytes, 5), ozo::rcOk);
  EXPECT_EQ(bytes, (Bytes{7, 8, 0, 0, 0}));
  ASSERT_EQ(BytesHelper().Resize(&bytes, 1), ozo::rcOk);
  EXPECT_EQ(bytes, (Bytes{7}));
  ASSERT_EQ(BytesHelper().Resize(&bytes, 0), ozo::rcOk);
  EXPECT_TRUE(bytes.empty());
}

TEST_F(SerVectorHelperTest, ResizeAppendsDefaultRecordsInTheVectorsAllocator) {
  Entries entries{ozo::types::Allocator<Entry>(allocator())};
  // One filled element stands before the resize, so growing to 3 must keep index 0 and build 1 and
  // 2 from the defaults.
  entries.emplace_back();
  entries[0].id = u"kept";
  ASSERT_EQ(EntriesHelper().Resize(&entries, 3), ozo::rcOk);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].id, u"kept");
  EXPECT_TRUE(entries[2].checkVyn);
  EXPECT_EQ(entries[2].amount, 0u);
  // The new element's text has to use the vector's allocator, although nobody passed one to
  // Resize.
  EXPECT_EQ(entries[2].id.get_allocator().host(), allocator());

  Texts texts{ozo::types::Allocator<ozo::types::string_t>(allocator())};
  ASSERT_EQ(ozo::kVectorHelper<Texts>.Resize(&texts, 2), ozo::rcOk);
  EXPECT_EQ(texts[1].get_allocator().host(), allocator());
}

TEST_F(SerVectorHelperTest, ResizeWithoutMemoryIsOutOfMemoryAndKeepsTheVector) {
  // Built while the allocator still works; from the next line on, growth to 1000 bytes needs a
  // block it can't get.
  Bytes bytes({1, 2}, ozo::types::Allocator<uint8_t>(allocator()));
  allocator()->SetFailing(true);
  EXPECT_EQ(BytesHelper().Resize(&bytes, 1000), ozo::rcOutOfMemory);
  EXPECT_EQ(bytes, (Bytes{1, 2}));

  Entries entries{ozo::types::Allocator<Entry>(allocator())};
  // The failure arrives as a result code and not as an exception, and the vector stays empty, with
  // no half-built elements.
  EXPECT_EQ(EntriesHelper().Resize(&entries, 2), ozo::rcOutOfMemory);
  EXPECT_TRUE(entries.empty());
  allocator()->SetFailing(false);
}

}  // namespace
