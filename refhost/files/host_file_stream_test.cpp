/*
 * Checks that a stream from the factory still reads its file and also reports where that file
 * lies. PathOf asks the stream for its descriptor interface, so the path tests cover the interface
 * lookup as well as the stored value. Paths with dots, relative paths and plain text normalisation
 * are each tried.
 */
#include "refhost/files/host_file_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/file_descriptor.h"
#include "host/host_object.h"
#include "ozo/text.h"
#include "refhost/files/host_file_factory.h"
#include "tests/support/common/temp_dir.h"

namespace refhost {
namespace {

std::string PathOf(ozo::IIO* stream) {
  ozo::ref_ptr<ozo::IFileDescriptor> descriptor;
  // EXPECT is used because ASSERT works only in functions that return void. The check below
  // therefore has to prevent a call through a null pointer, and the empty result makes the
  // caller's comparison fail.
  EXPECT_EQ(stream->QueryInterface(ozo::IFileDescriptor::kId, descriptor.put_void()), ozo::rcOk);
  if (!descriptor) {
    return "";
  }
  // The old text shows that GetPath replaces the content and does not append to it.
  ozo::types::wstring_t path = u"stale";
  EXPECT_EQ(descriptor->GetPath(&path), ozo::rcOk);
  EXPECT_EQ(descriptor->GetPath(nullptr), ozo::rcInvalidArgument);
  return ozo::ToUtf8(std::u16string_view(path.data(), path.size()));
}

TEST(HostFileStreamTest, FactoryStreamsGiveTheAbsolutePathOfTheirFile) {
  vyn_test::TempDir dir;
  std::filesystem::create_directories(dir.NarrowPath("sub"));
  std::ofstream(dir.NarrowPath("sub/data.bin"), std::ios::binary) << "bytes";
  auto factory = ozo::MakeHostObject<HostFileFactory>();

  ozo::ref_ptr<ozo::IIO> stream;
  std::u16string messy = dir.Path("sub/../sub/./data.bin");
  ASSERT_EQ(factory->CreateFileIO(messy.c_str(), 1, 1, 4, 0, stream.put()), ozo::rcOk);
  EXPECT_EQ(PathOf(stream.get()), dir.NarrowPath("sub/data.bin"));
  char buffer[8] = {};
  uint32_t read = 0;
  ASSERT_EQ(stream->Read(buffer, sizeof(buffer), &read), ozo::rcOk);
  EXPECT_EQ(std::string(buffer, read), "bytes") << "the stream reads its file";

  // A relative path is taken from the current folder when the file is opened.
  std::filesystem::path before = std::filesystem::current_path();
  // The current folder belongs to the whole process, so it is put back before the first ASSERT
  // that could leave the test early. The path is asked for only after that, which shows that it
  // was settled when the file was opened.
  std::filesystem::current_path(dir.NarrowPath("sub"));
  ozo::ref_ptr<ozo::IIO> relative;
  ozo::ResultCode rc = factory->CreateFileIO(u"data.bin", 1, 1, 4, 0, relative.put());
  std::filesystem::current_path(before);
  ASSERT_EQ(rc, ozo::rcOk);
  EXPECT_EQ(PathOf(relative.get()), dir.NarrowPath("sub/data.bin"));
}

TEST(HostFileStreamTest, AbsolutePathNormalisesWithoutResolvingLinks) {
  EXPECT_EQ(AbsolutePath(u"/a/./b/../c"), u"/a/c");
  EXPECT_EQ(AbsolutePath(u"/a//b"), u"/a/b");
  // The file "x" need not exist, since making a path absolute does not look for it.
  EXPECT_EQ(AbsolutePath(u"x"), ozo::FromUtf8((std::filesystem::current_path() / "x").string()));
}

}  // namespace
}  // namespace refhost
