// Packed settings files: what zcat shows, and packed data that is damaged, cut or too big.
#include "refhost/files/host_packed_io.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>

#include "host/host_object.h"
#include "ozo/file_io.h"
#include "refhost/files/memory_io.h"
#include "refhost/files/stream_bytes.h"
#include "refhost/xml/host_storage_serializer.h"
#include "refhost/xml/host_xml_storage.h"
#include "tests/support/common/temp_dir.h"
#include "tests/support/refhost/test_settings_records.h"

namespace {

// Round trips through the factory with strings: Pack leaves its result as packed.gz in dir_, where
// command line tools can open it, and Unpack works from memory. Run and Read give the tests raw
// bytes to compare.
class PackedIOTest : public ::testing::Test {
 protected:
  // `text` packed by the factory.
  std::string Pack(const std::string& text) {
    std::u16string path = dir_.Path("packed.gz");
    ozo::ref_ptr<ozo::IIO> file;
    // kCreateAlways lets one test pack several times: each call replaces the file of the call
    // before.
    EXPECT_EQ(ozo::CreateIOFromFile(path, ozo::kCreateAlways, ozo::kAccessRead | ozo::kAccessWrite,
                                    file.put()),
              ozo::rcOk);
    ozo::ref_ptr<ozo::IIO> source = ozo::MakeHostObject<refhost::MemoryIO>(text);
    EXPECT_EQ(factory_->Squeeze(source.get(), file.get()), ozo::rcOk);
    file.reset();
    return Read(dir_.NarrowPath("packed.gz"));
  }
  // Unpacks `packed` into `text`.
  ozo::ResultCode Unpack(const std::string& packed, std::string& text,
                         refhost::HostPackedIOFactory* factory = nullptr) {
    ozo::ref_ptr<ozo::IIO> source = ozo::MakeHostObject<refhost::MemoryIO>(packed);
    ozo::ref_ptr<ozo::IIO> unpacked;
    ozo::ResultCode rc = (factory != nullptr ? factory : factory_.get())
                             ->CreateUnsqueezedIo(source.get(), unpacked.put());
    if (ozo::Succeeded(rc)) {
      // This bound is far above what the tests unpack, so the size failures they look for come
      // from the factory's own limit.
      EXPECT_EQ(refhost::ReadStream(unpacked.get(), 1u << 30, text), ozo::rcOk);
    } else {
      // CreateUnsqueezedIo nulls its out pointer first and sets it after unpacking has succeeded,
      // so a failure hands out no stream.
      EXPECT_EQ(unpacked, nullptr);
    }
    return rc;
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // What `command` writes to its standard output.
  static std::string Run(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    // No output when the pipe cannot be opened; the tests need text that is not empty, so they
    // fail then.
    if (pipe == nullptr) {
      return output;
    }
    char buffer[4096];
    size_t read = 0;
    while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
      output.append(buffer, read);
    }
    pclose(pipe);
    return output;
  }

  vyn_test::TempDir dir_;
  ozo::ref_ptr<ozo::HostObject<refhost::HostPackedIOFactory>> factory_ =
      ozo::MakeHostObject<refhost::HostPackedIOFactory>();
};

TEST_F(PackedIOTest, ZcatShowsThePackedXmlAndGzipFilesUnpack) {
  std::string xml = "<?xml version=\"1.0\"?>\n<StatisticSettings><items/></StatisticSettings>\n";
  std::string packed = Pack(xml);
  EXPECT_EQ(Run("zcat " + dir_.NarrowPath("packed.gz")), xml);
  std::string text;
  ASSERT_EQ(Unpack(packed, text), ozo::rcOk);
  EXPECT_EQ(text, xml);

  // gzip's own output, also several members in a row (as `cat a.gz b.gz`), and empty data.
  std::ofstream(dir_.NarrowPath("plain.xml"), std::ios::binary) << xml;
  std::string gzip = Run("gzip -c " + dir_.NarrowPath("plain.xml"));
  // Where one member ends, the unpacker looks for the magic of the next, so two members give the
  // text twice in one stream.
  ASSERT_EQ(Unpack(gzip + gzip, text), ozo::rcOk);
  EXPECT_EQ(text, xml + xml);
  // Squeeze writes nothing for an empty source, but its Flush still ends the deflate data, which
  // makes a complete member of no bytes.
  ASSERT_EQ(Unpack(Pack(""), text), ozo::rcOk);
  EXPECT_EQ(text, "");

  // The unpacked stream is read-only.
  ozo::ref_ptr<ozo::IIO> source = ozo::MakeHostObject<refhost::MemoryIO>(packed);
  ozo::ref_ptr<ozo::IIO> unpacked;
  ASSERT_EQ(factory_->CreateUnsqueezedIo(source.get(), unpacked.put()), ozo::rcOk);
  uint32_t written = 0;
  EXPECT_EQ(unpacked->Write("x", 1, &written), ozo::rcAccessDenied);
  EXPECT_EQ(unpacked->SetSize(0), ozo::rcAccessDenied);
}

// Two codes are told apart: rcInvalidSignature when the data does not begin with the gzip magic,
// rcBasesCorrupted when it does and a later check fails.
TEST_F(PackedIOTest, DamagedOrCutDataFailsWithItsCode) {
  std::string xml;
  for (int i = 0; i < 200; ++i) {
    xml += "<item><id>statistic " + std::to_string(i) + "</id></item>\n";
  }
  std::string packed = Pack(xml);
  // With more than 20 bytes, the index size / 2 used below lies past the 10-byte gzip header: for
  // 21 bytes it is 10, the first byte of the deflate data.
  ASSERT_GT(packed.size(), 20u);
  std::string text;
  EXPECT_EQ(Unpack("", text), ozo::rcInvalidSignature);
  EXPECT_EQ(Unpack(xml, text), ozo::rcInvalidSignature);
  EXPECT_EQ(Unpack("\x1f", text), ozo::rcInvalidSignature);
  // Cut at every length: never accepted, never a crash.
  for (size_t length = 2; length < packed.size(); ++length) {
    // The lengths start at 2 because the magic is whole from there on, which moves the failure
    // from rcInvalidSignature to rcBasesCorrupted.
    EXPECT_EQ(Unpack(packed.substr(0, length), text), ozo::rcBasesCorrupted) << length;
  }
  // A changed byte in the data, the check sum or the length.
  for (size_t at : {packed.size() / 2, packed.size() - 6, packed.size() - 2}) {
    // The member ends with 4 bytes of check sum and 4 of length: size - 6 is in the first group
    // and size - 2 in the second.
    std::string damaged = packed;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x55);
    EXPECT_EQ(Unpack(damaged, text), ozo::rcBasesCorrupted) << at;
  }
  // What follows a member must be the magic of another one, so text and zero padding are both
  // refused.
  EXPECT_EQ(Unpack(packed + "trailing", text), ozo::rcBasesCorrupted);
  EXPECT_EQ(Unpack(packed + std::string(4, '\0'), text), ozo::rcBasesCorrupted);
}

TEST_F(PackedIOTest, UnpackingStopsAtTheSizeBound) {
  // 4 MiB of zeros pack into a few KiB; a factory bounded to 1 MiB refuses them.
  std::string bomb = Pack(std::string(4u << 20, '\0'));
  // The packed size is well below what the bounded factory reads, 1048576 + 4096 + 4096 = 1056768
  // bytes, so the refusal below comes from the unpacked size.
  EXPECT_LT(bomb.size(), 64u * 1024);
  auto bounded = ozo::MakeHostObject<refhost::HostPackedIOFactory>(1u << 20);
  std::string text;
  // Up to 64 KiB come out per round: 16 rounds fill the 1 MiB, and the next one exceeds the 0
  // bytes that are left.
  EXPECT_EQ(Unpack(bomb, text, bounded.get()), ozo::rcInvalidSize);
  // The bound itself is still allowed: exactly 1 MiB passes.
  EXPECT_EQ(Unpack(Pack(std::string(1u << 20, 'a')), text, bounded.get()), ozo::rcOk);
  EXPECT_EQ(text.size(), 1u << 20);
}

TEST_F(PackedIOTest, APackedSettingsFileReadsThroughTheXmlStorage) {
  refhost_test::StatisticSettings settings;
  settings.items.emplace_back().id = u"P2PStorSend";
  auto storages = ozo::MakeHostObject<refhost::HostXmlStorageFactory>();
  auto serializer = ozo::MakeHostObject<refhost::HostStorageSerializer>(nullptr, nullptr, nullptr);
  const ozo::StructMetaInfo* meta = ozo::RecordMeta<refhost_test::StatisticSettings>();

  // Written through a packing stream: Commit writes the XML, Flush ends the packed data.
  ozo::ref_ptr<ozo::IIO> file;
  ASSERT_EQ(ozo::CreateIOFromFile(dir_.Path("vyn_helper.xms"), ozo::kCreateAlways,
                                  ozo::kAccessRead | ozo::kAccessWrite, file.put()),
            ozo::rcOk);
  ozo::ref_ptr<ozo::IIO> packer;
  ASSERT_EQ(factory_->CreateSqueezedIo(file.get(), packer.put()), ozo::rcOk);
  ozo::ref_ptr<ozo::IStorage> writer;
  ASSERT_EQ(storages->CreateXmlStorageFromIO(packer.get(), 0, writer.put()), ozo::rcOk);
  ozo::SerObjRef ref = ozo::MakeSerObjRef(settings);
  ASSERT_EQ(serializer->Serialize(writer.get(), &ref, meta), ozo::rcOk);
  uint32_t written = 0;
  EXPECT_EQ(packer->Write("x", 1, &written), ozo::rcInvalidState);  // ended by the Flush
  writer.reset();
  // The packer holds its own reference to the file, so both have to go before the file can close.
  packer.reset();
  file.reset();
  EXPECT_NE(Run("zcat " + dir_.NarrowPath("vyn_helper.xms")).find("<id>P2PStorSend</id>"),
            std::string::npos);

  // Read as the send policy reads it.
  ASSERT_EQ(ozo::CreateIOFromFile(dir_.Path("vyn_helper.xms"), file.put()), ozo::rcOk);
  ozo::ref_ptr<ozo::IIO> unpacked;
  ASSERT_EQ(factory_->CreateUnsqueezedIo(file.get(), unpacked.put()), ozo::rcOk);
  ozo::ref_ptr<ozo::IStorage> reader;
  ASSERT_EQ(storages->CreateXmlStorageFromIO(unpacked.get(), 1, reader.put()), ozo::rcOk);
  refhost_test::StatisticSettings read;
  ozo::SerObjRef target = ozo::MakeSerObjRef(read);
  ASSERT_EQ(serializer->Deserialize(reader.get(), &target, meta), ozo::rcOk);
  EXPECT_EQ(read, settings);

  // A cut packed file fails at CreateUnsqueezedIo, so the policy falls back to the plain file.
  std::filesystem::resize_file(dir_.NarrowPath("vyn_helper.xms"), 30);
  ASSERT_EQ(ozo::CreateIOFromFile(dir_.Path("vyn_helper.xms"), file.put()), ozo::rcOk);
  EXPECT_EQ(factory_->CreateUnsqueezedIo(file.get(), unpacked.put()), ozo::rcBasesCorrupted);
}

}  // namespace
