// Atomic replacement of files: permissions, failures and temporaries of dead writers.
#include "refhost/files/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/common/temp_dir.h"

namespace {

// A file that cannot be opened also gives an empty string, so an empty result alone does not prove
// that the file exists.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The process id of a child that has ended.
pid_t DeadProcess() {
  pid_t child = fork();
  if (child == 0) {
    _exit(0);
  }
  // Waiting reaps the child. Until then it would remain as a zombie, which kill() still finds, and
  // its id would not count as dead.
  waitpid(child, nullptr, 0);
  return child;
}

TEST(AtomicFileTest, ReplacesTheFileAndKeepsItsPermissions) {
  vyn_test::TempDir dir;
  ASSERT_EQ(refhost::WriteFileAtomically(dir.Path("f.txt"), "first"), ozo::rcOk);
  EXPECT_EQ(Read(dir.NarrowPath("f.txt")), "first");
  struct stat info {};
  ASSERT_EQ(stat(dir.NarrowPath("f.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // 0640 differs from the 0600 of a new file, so finding it after the second write shows that the
  // mode came from the replaced file. The empty content also covers a write with no bytes.
  ASSERT_EQ(chmod(dir.NarrowPath("f.txt").c_str(), 0640), 0);
  ASSERT_EQ(refhost::WriteFileAtomically(dir.Path("f.txt"), ""), ozo::rcOk);
  EXPECT_EQ(Read(dir.NarrowPath("f.txt")), "");
  ASSERT_EQ(stat(dir.NarrowPath("f.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(AtomicFileTest, FailuresLeaveNothingBehind) {
  vyn_test::TempDir dir;
  EXPECT_EQ(refhost::WriteFileAtomically(u"", "x"), ozo::rcInvalidArgument);
  EXPECT_EQ(refhost::WriteFileAtomically(dir.Path("f/"), "x"), ozo::rcInvalidArgument);
  EXPECT_EQ(refhost::WriteFileAtomically(dir.Path("no/f.txt"), "x"), ozo::rcPlatformPathNotFound);
  ASSERT_TRUE(std::filesystem::create_directory(dir.NarrowPath("folder")));
  // A regular file cannot be renamed over a folder, so this call fails only after its temporary
  // file has been written. The count below then shows that the file was removed again.
  EXPECT_LT(refhost::WriteFileAtomically(dir.Path("folder"), "x"), 0);
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1);  // only the folder
}

TEST(AtomicFileTest, TemporariesOfDeadWritersAreRemoved) {
  vyn_test::TempDir dir;
  std::string dead = dir.NarrowPath(".f.txt.tmp." + std::to_string(DeadProcess()) + ".abcdef");
  // The parent process is alive and is not the writer itself, so this file is spared by the test
  // for a living process, not by the exception for the caller's own id.
  std::string alive = dir.NarrowPath(".f.txt.tmp." + std::to_string(getppid()) + ".abcdef");
  // Its writer is dead too, so only the different name in the prefix protects it.
  std::string other = dir.NarrowPath(".g.txt.tmp." + std::to_string(DeadProcess()) + ".abcdef");
  for (const std::string& path : {dead, alive, other}) {
    std::ofstream(path) << "partial";
  }
  ASSERT_EQ(refhost::WriteFileAtomically(dir.Path("f.txt"), "new"), ozo::rcOk);
  EXPECT_FALSE(std::filesystem::exists(dead));
  EXPECT_TRUE(std::filesystem::exists(alive));  // its writer may still rename it
  EXPECT_TRUE(std::filesystem::exists(other));  // another file's
}

}  // namespace
