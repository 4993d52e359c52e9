/*
 * Runs the licence rule against real temporary folders, first by path and then through streams.
 * Each test builds the folder it needs, with the file to be offered and possibly an entry beside
 * it, and asks for the verdict. The stream test uses one folder that does hold a licence text, so
 * its refusals can come only from the stream.
 */
#include "p2p_sender/licence_file_rule.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/host_object.h"
#include "tests/support/common/temp_dir.h"
#include "tests/support/p2p/observed_file.h"

namespace vyn {
namespace {

TEST(LicenceFileRuleTest, HoldsForEachLicenceNameAsFileOrFolder) {
  struct Case {
    const char* entry;
    bool folder;
    bool holds;
  };
  // A null entry leaves the program alone in its folder. "eula.txt.bak" shows that the whole name
  // has to match, not just its beginning.
  const Case cases[] = {
      {nullptr, false, false},        {"eula.txt", false, true},    {"licence.txt", false, true},
      {"license.txt", false, true},   {"license.txt", true, true},  {"eula.txt", true, true},
      {"eula.txt.bak", false, false}, {"readme.txt", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry != nullptr ? c.entry : "(nothing)");
    // A new folder for every case, so an entry made by an earlier case cannot decide a later one.
    vyn_test::TempDir dir;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the rule looks.
    std::ofstream(dir.NarrowPath("program.bin")) << "x";
    if (c.entry != nullptr && c.folder) {
      std::filesystem::create_directory(dir.NarrowPath(c.entry));
    } else if (c.entry != nullptr) {
      std::ofstream(dir.NarrowPath(c.entry)) << "terms";
    }
    EXPECT_EQ(LicenceFileInFolderOf(dir.Path("program.bin")), c.holds);
  }
}

TEST(LicenceFileRuleTest, LooksOnlyInTheFileOwnFolder) {
  vyn_test::TempDir dir;
  std::filesystem::create_directory(dir.NarrowPath("sub"));
  std::ofstream(dir.NarrowPath("eula.txt")) << "terms";
  std::ofstream(dir.NarrowPath("sub/program.bin")) << "x";
  // The licence text is one level up, which does not count; the next check shows that it does hold
  // for a file at its own level.
  EXPECT_FALSE(LicenceFileInFolderOf(dir.Path("sub/program.bin")));
  EXPECT_TRUE(LicenceFileInFolderOf(dir.Path("program.bin")));
}

TEST(LicenceFileRuleTest, StreamsThatNameNoFileNeverHold) {
  vyn_test::TempDir dir;
  std::ofstream(dir.NarrowPath("program.bin")) << "x";
  std::ofstream(dir.NarrowPath("eula.txt")) << "terms";
  EXPECT_FALSE(LicenceFileBeside(nullptr));
  // Same path as the stream below; the flag alone decides whether the stream can be asked for its
  // file.
  auto anonymous = ozo::MakeHostObject<vyn_test::ObservedFile>(dir.Path("program.bin"), false);
  EXPECT_FALSE(LicenceFileBeside(anonymous.get()));
  auto named = ozo::MakeHostObject<vyn_test::ObservedFile>(dir.Path("program.bin"), true);
  EXPECT_TRUE(LicenceFileBeside(named.get()));
}

}  // namespace
}  // namespace vyn
