// XML storages from files and streams: the flags, bounded and checked reading, and writing.
#include "refhost/xml/host_xml_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/host_object.h"
#include "ozo/file_io.h"
#include "refhost/files/memory_io.h"
#include "refhost/xml/host_storage_serializer.h"
#include "tests/support/common/host_fixture.h"
#include "tests/support/common/temp_dir.h"
#include "tests/support/refhost/test_settings_records.h"
#include "tests/support/refhost/xmllint_check.h"

namespace {

using refhost_test::StatisticSettings;

// Gives each test its own folder, factory and serializer. Tests create storages through factory_
// with flag 0 to write or 1 to read, then pass records through serializer_, whose Serialize also
// ends in the storage's Commit.
class XmlStorageTest : public vyn_test::HostFixture {
 protected:
  XmlStorageTest()
      : factory_(ozo::MakeHostObject<refhost::HostXmlStorageFactory>()),
        serializer_(
            ozo::MakeHostObject<refhost::HostStorageSerializer>(nullptr, nullptr, nullptr)) {}

  void WriteText(const std::string& name, const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test reads it.
    std::ofstream(dir_.NarrowPath(name), std::ios::binary) << text;
  }
  std::string Text(const std::string& name) const {
    std::ifstream in(dir_.NarrowPath(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // A settings record with one item named `id`.
  static StatisticSettings Settings(const char16_t* id) {
    StatisticSettings settings;
    settings.items.emplace_back().id = id;
    return settings;
  }
  ozo::ResultCode Serialize(ozo::IStorage* storage, StatisticSettings& settings) {
    ozo::SerObjRef ref = ozo::MakeSerObjRef(settings);
    return serializer_->Serialize(storage, &ref, ozo::RecordMeta<StatisticSettings>());
  }
  ozo::ResultCode Deserialize(ozo::IStorage* storage, StatisticSettings& settings) {
    ozo::SerObjRef ref = ozo::MakeSerObjRef(settings);
    return serializer_->Deserialize(storage, &ref, ozo::RecordMeta<StatisticSettings>());
  }
  // True when the folder holds no temporary file of the atomic writer.
  bool NoTemporaries() const {
    // Looks at the top level only; the iterator does not enter subfolders.
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      if (entry.path().filename().string().find(".tmp.") != std::string::npos) {
        return false;
      }
    }
    return true;
  }

  // Declared first and so destroyed last, after the factory and the serializer.
  vyn_test::TempDir dir_;
  ozo::ref_ptr<ozo::HostObject<refhost::HostXmlStorageFactory>> factory_;
  ozo::ref_ptr<ozo::HostObject<refhost::HostStorageSerializer>> serializer_;
};

TEST_F(XmlStorageTest, AStorageForWritingWritesItsFileAtEachSerialize) {
  std::u16string path = dir_.Path("p2p_meta.xml");
  ozo::ref_ptr<ozo::IStorage> storage;
  ASSERT_EQ(factory_->CreateXmlStorageFromFile(path.c_str(), 0, storage.put()), ozo::rcOk);
  // Creation checks the place but leaves the disk alone; the file appears with the first Commit.
  EXPECT_FALSE(std::filesystem::exists(dir_.NarrowPath("p2p_meta.xml")));

  StatisticSettings first = Settings(u"first");
  ASSERT_EQ(Serialize(storage.get(), first), ozo::rcOk);
  EXPECT_EQ(refhost_test::Xmllint(dir_.NarrowPath("p2p_meta.xml")), 0);
  struct stat info {};
  ASSERT_EQ(stat(dir_.NarrowPath("p2p_meta.xml").c_str(), &info), 0);
  // The mask drops the file type bits from st_mode. A new file is readable and writable by its
  // owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A second write replaces the file and keeps its permission bits.
  ASSERT_EQ(chmod(dir_.NarrowPath("p2p_meta.xml").c_str(), 0644), 0);
  StatisticSettings second = Settings(u"second");
  ASSERT_EQ(Serialize(storage.get(), second), ozo::rcOk);
  ASSERT_EQ(stat(dir_.NarrowPath("p2p_meta.xml").c_str(), &info), 0);
  // 0644 differs from the 0600 of a new file, so this shows that the bits were carried over and
  // not set afresh.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  EXPECT_TRUE(NoTemporaries());

  // A document too large to be read back is not written: the file keeps the last one.
  const std::string written = Text("p2p_meta.xml");
  // Each 'x' takes one byte in UTF-8, so the id alone fills the whole bound and the markup around
  // it pushes the document over.
  const std::u16string long_id(ozo::kXmlStorageMaxDocument, u'x');
  StatisticSettings huge = Settings(long_id.c_str());
  EXPECT_EQ(Serialize(storage.get(), huge), ozo::rcInvalidSize);
  EXPECT_EQ(Text("p2p_meta.xml"), written);
  EXPECT_TRUE(NoTemporaries());

  ozo::ref_ptr<ozo::IStorage> reader;
  ASSERT_EQ(factory_->CreateXmlStorageFromFile(path.c_str(), 1, reader.put()), ozo::rcOk);
  StatisticSettings read;
  ASSERT_EQ(Deserialize(reader.get(), read), ozo::rcOk);
  // The file still holds the second record: neither the first nor the refused one is read back.
  EXPECT_EQ(read, second);
}

TEST_F(XmlStorageTest, APlaceThatCannotTakeTheFileFailsAtCreationOrAtSerialize) {
  ASSERT_TRUE(std::filesystem::create_directory(dir_.NarrowPath("taken")));
  ozo::ref_ptr<ozo::IStorage> storage;
  // The target itself is an existing folder, which is tested before its parent.
  EXPECT_EQ(factory_->CreateXmlStorageFromFile(dir_.Path("taken").c_str(), 0, storage.put()),
            ozo::rcAccessDenied);
  EXPECT_EQ(
      factory_->CreateXmlStorageFromFile(dir_.Path("missing/x.xml").c_str(), 0, storage.put()),
      ozo::rcPlatformPathNotFound);

  // The folder goes away after the storage was made: Serialize reports the write's failure.
  ASSERT_TRUE(std::filesystem::create_directory(dir_.NarrowPath("later")));
  // The folder exists at this moment, so the check in the factory passes.
  ASSERT_EQ(factory_->CreateXmlStorageFromFile(dir_.Path("later/x.xml").c_str(), 0, storage.put()),
            ozo::rcOk);
  // std::filesystem::remove deletes a folder only when it is empty, which holds here because
  // creating the storage wrote nothing into it.
  std::filesystem::remove(dir_.NarrowPath("later"));
  StatisticSettings settings = Settings(u"x");
  // The factory's check is not repeated on saving, so this code comes from the file write inside
  // Commit, and it is the same one a missing folder gives at creation.
  EXPECT_EQ(Serialize(storage.get(), settings), ozo::rcPlatformPathNotFound);
  EXPECT_TRUE(NoTemporaries());
}

TEST_F(XmlStorageTest, ReadingRefusesWhatIsNotOneXmlDocument) {
  struct Case {
    const char* text;
    ozo::ResultCode code;
  };
  // A document needs exactly one root element, closed properly and with no text beside it. The
  // last row shows what may surround the root: a byte order mark, a declaration, a comment and
  // white space.
  const Case cases[] = {
      {"", ozo::rcInvalidType},
      {"   \n", ozo::rcInvalidType},
      {"<StatisticSettings>", ozo::rcInvalidType},
      {"<StatisticSettings></Other>", ozo::rcInvalidType},
      {"<a/><b/>", ozo::rcInvalidType},
      {"text<a/>", ozo::rcInvalidType},
      {"<a/>text", ozo::rcInvalidType},
      {"<a b=\"1\" b=\"2\"/>x", ozo::rcInvalidType},
      {"\x1f\x8b\x08\x00 packed bytes", ozo::rcInvalidType},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c --><a/>\n", ozo::rcOk},
  };
  for (const Case& c : cases) {
    WriteText("in.xml", c.text);
    ozo::ref_ptr<ozo::IStorage> storage;
    EXPECT_EQ(factory_->CreateXmlStorageFromFile(dir_.Path("in.xml").c_str(), 1, storage.put()),
              c.code)
        << c.text;
    // The factory nulls the output before it reads, so a refused document leaves no storage
    // behind.
    EXPECT_EQ(storage == nullptr, c.code != ozo::rcOk);
    ozo::ref_ptr<ozo::IIO> stream = ozo::MakeHostObject<refhost::MemoryIO>(c.text);
    // Files and streams share the same parsing step, so each text must give the same code both
    // ways.
    EXPECT_EQ(factory_->CreateXmlStorageFromIO(stream.get(), 1, storage.put()), c.code) << c.text;
  }

  ozo::ref_ptr<ozo::IStorage> storage;
  // The folder exists and only the file is missing, hence a different code from the one for a
  // missing folder.
  EXPECT_EQ(factory_->CreateXmlStorageFromFile(dir_.Path("none.xml").c_str(), 1, storage.put()),
            ozo::rcPlatformFileNotFound);
  // Larger than the bound: refused before it is read.
  std::filesystem::resize_file(dir_.NarrowPath("in.xml"), ozo::kXmlStorageMaxDocument + 1);
  // The file left by the last case was stretched to one byte over the bound.
  EXPECT_EQ(factory_->CreateXmlStorageFromFile(dir_.Path("in.xml").c_str(), 1, storage.put()),
            ozo::rcInvalidSize);
  // Well-formed XML of seven bytes more than the bound, three for the opening tag and four for the
  // closing one, so only its size can be the reason for the refusal.
  ozo::ref_ptr<ozo::IIO> big = ozo::MakeHostObject<refhost::MemoryIO>(
      "<a>" + std::string(ozo::kXmlStorageMaxDocument, ' ') + "</a>");
  EXPECT_EQ(factory_->CreateXmlStorageFromIO(big.get(), 1, storage.put()), ozo::rcInvalidSize);
}

TEST_F(XmlStorageTest, ArgumentsAreChecked) {
  ozo::ref_ptr<ozo::IStorage> storage;
  std::u16string path = dir_.Path("a.xml");
  // 2 is neither of the two known flags; the path is good, so the flag alone is refused.
  EXPECT_EQ(factory_->CreateXmlStorageFromFile(path.c_str(), 2, storage.put()),
            ozo::rcInvalidArgument);
  EXPECT_EQ(factory_->CreateXmlStorageFromFile(nullptr, 1, storage.put()), ozo::rcInvalidArgument);
  EXPECT_EQ(factory_->CreateXmlStorageFromFile(u"", 0, storage.put()), ozo::rcInvalidArgument);
  // The output pointer is checked before all else, since the factory stores null through it.
  EXPECT_EQ(factory_->CreateXmlStorageFromFile(path.c_str(), 1, nullptr), ozo::rcInvalidArgument);
  EXPECT_EQ(factory_->CreateXmlStorageFromIO(nullptr, 1, storage.put()), ozo::rcInvalidArgument);
  ASSERT_EQ(factory_->CreateXmlStorage(storage.put()), ozo::rcOk);
  EXPECT_EQ(storage->SaveToFile(path.c_str()), ozo::rcNotFound);  // no record yet
  // Arguments are checked before the document is looked at, so this empty storage answers
  // rcInvalidArgument here and not rcNotFound as above.
  EXPECT_EQ(storage->SaveToFile(nullptr), ozo::rcInvalidArgument);
  EXPECT_EQ(storage->SaveToIO(nullptr), ozo::rcInvalidArgument);
  ozo::ref_ptr<ozo::IStorageNode> node;
  ASSERT_EQ(storage.As(node), ozo::rcOk);
  // Starts out filled to show that GetName clears it.
  ozo::types::string_t name = "x";
  EXPECT_EQ(node->GetName(name), ozo::rcOk);
  EXPECT_TRUE(name.empty());
  EXPECT_EQ(node->Commit(), ozo::rcOk);  // bound to nothing
}

TEST_F(XmlStorageTest, StreamsAreReadFromTheirPositionAndWrittenFromTheirStart) {
  // A storage for writing into a stream replaces the stream's content at each Serialize.
  ozo::ref_ptr<ozo::IIO> file;
  ASSERT_EQ(ozo::CreateIOFromFile(dir_.Path("s.xml"), ozo::kCreateAlways,
                                  ozo::kAccessRead | ozo::kAccessWrite, file.put()),
            ozo::rcOk);
  uint32_t written = 0;
  // Leaves 10000 bytes in the file and the position at their end. The short document must then be
  // written from the start and the rest cut off, or leftover 'x' bytes after the root would make
  // xmllint fail.
  ASSERT_EQ(file->Write(std::string(10000, 'x').data(), 10000, &written), ozo::rcOk);
  ozo::ref_ptr<ozo::IStorage> writer;
  ASSERT_EQ(factory_->CreateXmlStorageFromIO(file.get(), 0, writer.put()), ozo::rcOk);
  StatisticSettings settings = Settings(u"streamed");
  ASSERT_EQ(Serialize(writer.get(), settings), ozo::rcOk);
  // The test and the writer both hold the stream; letting go of both closes the file before it is
  // checked by name.
  file.reset();
  writer.reset();
  EXPECT_EQ(refhost_test::Xmllint(dir_.NarrowPath("s.xml")), 0) << Text("s.xml");

  // Reading starts at the stream's position.
  ozo::ref_ptr<ozo::IIO> stream = ozo::MakeHostObject<refhost::MemoryIO>("junk" + Text("s.xml"));
  // Skips the four bytes of "junk". Had reading gone back to the start, the text before the root
  // would be refused.
  ASSERT_EQ(stream->Seek(ozo::kSeekFromStart, 4, nullptr), ozo::rcOk);
  ozo::ref_ptr<ozo::IStorage> reader;
  ASSERT_EQ(factory_->CreateXmlStorageFromIO(stream.get(), 1, reader.put()), ozo::rcOk);
  StatisticSettings read;
  ASSERT_EQ(Deserialize(reader.get(), read), ozo::rcOk);
  EXPECT_EQ(read, settings);

  // SaveToFile of a read storage writes the same document elsewhere.
  ASSERT_EQ(reader->SaveToFile(dir_.Path("copy.xml").c_str()), ozo::rcOk);
  // The reader is bound to no target, yet SaveToFile works because it takes its own path. The
  // equal bytes show that parsing and writing again changes nothing in this document.
  EXPECT_EQ(Text("copy.xml"), Text("s.xml"));
}

}  // namespace
