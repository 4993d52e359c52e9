// The file factory: the argument values the module passes, and the others.
#include "refhost/files/host_file_factory.h"

#include <gtest/gtest.h>

#include <fstream>

#include "host/host_object.h"
#include "tests/support/common/temp_dir.h"

namespace {

// Gives each test its own folder and factory; Open passes plain numbers on, so the tests pin the
// values themselves and not just the constants' names.
class FileFactoryTest : public ::testing::Test {
 protected:
  ozo::ResultCode Open(const std::u16string& path, uint32_t access, uint32_t share, uint32_t mode,
                       uint32_t options, ozo::ref_ptr<ozo::IIO>& out) {
    return factory_->CreateFileIO(path.c_str(), access, share, mode, options, out.put());
  }
  vyn_test::TempDir dir_;
  ozo::ref_ptr<ozo::HostObject<refhost::HostFileFactory>> factory_ =
      ozo::MakeHostObject<refhost::HostFileFactory>();
};

TEST_F(FileFactoryTest, TheModulesArgumentsReadAnExistingFileFromItsStart) {
  std::ofstream(dir_.NarrowPath("cat.bin"), std::ios::binary) << "catalog bytes";
  ozo::ref_ptr<ozo::IIO> stream;
  // Read access, shared reading, mode 4 and no options. Mode 4 opens an existing file and creates
  // none, as the missing file below shows.
  ASSERT_EQ(Open(dir_.Path("cat.bin"), 1, 1, 4, 0, stream), ozo::rcOk);
  char buffer[32] = {};
  uint32_t read = 0;
  ASSERT_EQ(stream->Read(buffer, sizeof(buffer), &read), ozo::rcOk);
  EXPECT_EQ(std::string(buffer, read), "catalog bytes");
  uint32_t written = 0;
  EXPECT_LT(stream->Write("x", 1, &written), 0);  // read access only

  // Others may read meanwhile, not write.
  ozo::ref_ptr<ozo::IIO> second;
  EXPECT_EQ(Open(dir_.Path("cat.bin"), 1, 1, 4, 0, second), ozo::rcOk);
  // Asking for write access (2) conflicts with `stream`, which is still open and shares only
  // reading.
  EXPECT_EQ(Open(dir_.Path("cat.bin"), 2, 1, 4, 0, second), ozo::rcPlatformSharingViolation);

  EXPECT_EQ(Open(dir_.Path("none.bin"), 1, 1, 4, 0, stream), ozo::rcPlatformFileNotFound);
  // The factory leaves its out pointer alone on failure, so the null comes from `out.put()` in
  // Open, which drops the stream held before.
  EXPECT_EQ(stream, nullptr);
}

TEST_F(FileFactoryTest, ModesAccessAndTheEndOption) {
  ozo::ref_ptr<ozo::IIO> stream;
  ASSERT_EQ(Open(dir_.Path("new.bin"), 3, 0, 1, 0, stream), ozo::rcOk);
  uint32_t written = 0;
  ASSERT_EQ(stream->Write("abc", 3, &written), ozo::rcOk);
  // Share 0 admits no other open, so the stream must be released before the file is opened again.
  stream.reset();
  // Mode 2 insists on a new file, whereas mode 1 above created one.
  EXPECT_EQ(Open(dir_.Path("new.bin"), 3, 0, 2, 0, stream), ozo::rcPlatformAlreadyExists);
  ASSERT_EQ(Open(dir_.Path("new.bin"), 3, 0, 4, ozo::kFileAtEnd, stream), ozo::rcOk);
  uint64_t position = 0;
  ASSERT_EQ(stream->GetPosition(&position), ozo::rcOk);
  // The end of "abc" is position 3; without the option the stream would start at 0.
  EXPECT_EQ(position, 3u);

  // Each row spoils one argument and keeps the others valid: no access, an unknown access bit, an
  // unknown share bit, a mode below and one above the range, and an unknown option.
  const uint32_t bad[][4] = {{0, 1, 4, 0}, {8, 1, 4, 0}, {1, 8, 4, 0},
                             {1, 1, 0, 0}, {1, 1, 6, 0}, {1, 1, 4, 2}};
  for (const auto& args : bad) {
    EXPECT_EQ(Open(dir_.Path("new.bin"), args[0], args[1], args[2], args[3], stream),
              ozo::rcInvalidArgument)
        << args[0] << " " << args[1] << " " << args[2] << " " << args[3];
  }
  // Called directly because Open takes a string and so cannot pass a null path.
  EXPECT_EQ(factory_->CreateFileIO(nullptr, 1, 1, 4, 0, stream.put()), ozo::rcInvalidArgument);
}

}  // namespace
