// The example settings file of examples/ reads into the send policy's settings records, plain
// and packed.
#include <gtest/gtest.h>

#include "host/host_object.h"
#include "ozo/file_io.h"
#include "ozo/text.h"
#include "refhost/files/host_packed_io.h"
#include "refhost/xml/host_storage_serializer.h"
#include "refhost/xml/host_xml_storage.h"
#include "tests/support/common/temp_dir.h"
#include "tests/support/refhost/test_settings_records.h"
#include "tests/support/refhost/xmllint_check.h"

namespace {

using refhost_test::StatisticSettings;

const std::string kExample = std::string(VYN_EXAMPLES_DIR) + "/vyn_helper.xml";

// Reads `storage` into `settings`.
ozo::ResultCode Read(ozo::IStorage* storage, StatisticSettings& settings) {
  // With three nulls the serializer takes its own registry and allocator and traces nothing, so a
  // failure shows in the result code alone.
  auto serializer = ozo::MakeHostObject<refhost::HostStorageSerializer>(nullptr, nullptr, nullptr);
  // The reference points at the caller's record, which Deserialize fills in place.
  ozo::SerObjRef ref = ozo::MakeSerObjRef(settings);
  return serializer->Deserialize(storage, &ref, ozo::RecordMeta<StatisticSettings>());
}

TEST(ExampleSettingsTest, TheExampleFileReadsIntoTheSettingsRecords) {
  // Checked first, so that a badly formed file is told apart from a reading failure.
  EXPECT_EQ(refhost_test::Xmllint(kExample), 0);
  auto factory = ozo::MakeHostObject<refhost::HostXmlStorageFactory>();
  ozo::ref_ptr<ozo::IStorage> storage;
  ASSERT_EQ(factory->CreateXmlStorageFromFile(ozo::FromUtf8(kExample).c_str(), 1, storage.put()),
            ozo::rcOk);
  StatisticSettings settings;
  ASSERT_EQ(Read(storage.get(), settings), ozo::rcOk);

  // Has to stop the test on a mismatch, as the lines below index the items up to 4.
  ASSERT_EQ(settings.items.size(), 5u);
  const auto& encrypted = settings.items[0];
  EXPECT_EQ(encrypted.id, u"0x1b94b70b");
  EXPECT_EQ(encrypted.probability, 100);
  EXPECT_TRUE(encrypted.checkVyn);
  EXPECT_EQ(settings.items[1].probability, 25);
  EXPECT_FALSE(settings.items[1].checkVyn);
  const auto& daily = settings.items[2];
  EXPECT_EQ(daily.amount, 10u);
  EXPECT_EQ(daily.time, 24u);
  EXPECT_EQ(daily.usersPercent, 50000u);
  EXPECT_EQ(daily.service, "S");
  EXPECT_TRUE(daily.checkVyn);  // left out: the default
  EXPECT_EQ(settings.items[3].streamId, u"crashes");
  EXPECT_EQ(settings.items[4].id, u"P2PStorSend");
  EXPECT_EQ(settings.items[4].params, "40 8");
  ASSERT_EQ(settings.streamItems.size(), 1u);
  EXPECT_EQ(settings.streamItems[0].id, u"crashes");
  EXPECT_EQ(settings.streamItems[0].sizeLimit, 1024u);
  EXPECT_EQ(settings.streamItems[0].overflowPolicy, 1u);
  EXPECT_TRUE(settings.streamItems[0].checkVyn);

  // Packed, it reads the same.
  vyn_test::TempDir dir;
  auto packing = ozo::MakeHostObject<refhost::HostPackedIOFactory>();
  ozo::ref_ptr<ozo::IIO> plain;
  ASSERT_EQ(ozo::CreateIOFromFile(ozo::FromUtf8(kExample), plain.put()), ozo::rcOk);
  ozo::ref_ptr<ozo::IIO> packed;
  // Opened for reading as well as writing, because the same object takes the packed bytes and then
  // supplies them for unpacking.
  ASSERT_EQ(ozo::CreateIOFromFile(dir.Path("vyn_helper.xms"), ozo::kCreateAlways,
                                  ozo::kAccessRead | ozo::kAccessWrite, packed.put()),
            ozo::rcOk);
  ASSERT_EQ(packing->Squeeze(plain.get(), packed.get()), ozo::rcOk);
  // Squeezing moved the position while it wrote; unpacking has to begin at the first packed byte.
  ASSERT_EQ(packed->Seek(ozo::kSeekFromStart, 0, nullptr), ozo::rcOk);
  ozo::ref_ptr<ozo::IIO> unpacked;
  ASSERT_EQ(packing->CreateUnsqueezedIo(packed.get(), unpacked.put()), ozo::rcOk);
  ASSERT_EQ(factory->CreateXmlStorageFromIO(unpacked.get(), 1, storage.put()), ozo::rcOk);
  // A fresh record, since fields missing from a document keep what the record held: reading into
  // settings again could hide a loss.
  StatisticSettings from_packed;
  ASSERT_EQ(Read(storage.get(), from_packed), ozo::rcOk);
  // Compares whole records, so it also covers the fields not checked one by one above.
  EXPECT_EQ(from_packed, settings);
}

}  // namespace
