/*
 * Runs ReplaceFile on real files in a temporary directory and reads the result back from disk. One
 * test covers a target that exists and one that does not; the other makes calls that must fail and
 * then checks that the old content is still there.
 */
#include "platform/replace_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/common/temp_dir.h"

namespace platform {
namespace {

void Write(const std::string& path, const std::string& text) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // test goes on to replace the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string Read(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(ReplaceFileTest, TheNewFileTakesTheOldOnesPlace) {
  vyn_test::TempDir dir;
  Write(dir.NarrowPath("old"), "old content");
  Write(dir.NarrowPath("new"), "new content");
  EXPECT_EQ(ReplaceFile(dir.Path("new"), dir.Path("old")), kErrorSuccess);
  EXPECT_EQ(Read(dir.NarrowPath("old")), "new content");
  EXPECT_FALSE(std::filesystem::exists(dir.NarrowPath("new")));

  // Without an old file the new one simply takes the name.
  Write(dir.NarrowPath("next"), "next content");
  EXPECT_EQ(ReplaceFile(dir.Path("next"), dir.Path("fresh")), kErrorSuccess);
  EXPECT_EQ(Read(dir.NarrowPath("fresh")), "next content");
}

TEST(ReplaceFileTest, AFailureLeavesTheOldFile) {
  vyn_test::TempDir dir;
  Write(dir.NarrowPath("old"), "old content");
  EXPECT_EQ(ReplaceFile(dir.Path("missing"), dir.Path("old")), kErrorFileNotFound);
  // The part before the zero unit names an existing file, so a name cut off there would be
  // accepted; the whole name has to be refused, as source here and as target below.
  EXPECT_EQ(ReplaceFile(dir.Path("old") + u'\0' + u"x", dir.Path("old")), kErrorInvalidName);
  EXPECT_EQ(ReplaceFile(dir.Path("old"), dir.Path("old") + u'\0' + u"x"), kErrorInvalidName);
  EXPECT_EQ(Read(dir.NarrowPath("old")), "old content");
}

}  // namespace
}  // namespace platform
