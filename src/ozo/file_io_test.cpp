/*
 * Runs file streams against real files in a temporary directory. Most tests open a stream through
 * the fixture or CreateIOFromFile, act on it, and then check both the result code and what must
 * not have changed: the file position, the caller's out values, the module lock count or the
 * folder contents. Sharing rules are tested within one process and against a forked one, which
 * HoldingProcess keeps alive through a pair of pipes.
 */
#include "ozo/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "ozo/module_lock.h"
#include "ozo/ref_ptr.h"
#include "tests/support/common/temp_dir.h"

namespace ozo {
namespace {

// A value that no stream has: out pointers that must stay untouched start with it.
IIO* const kUntouched = reinterpret_cast<IIO*>(uintptr_t{0x5EED});

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Another process that opens a file for writing and holds it until the holder goes.
class HoldingProcess {
 public:
  // The child opens the file and reports 'h' or 'f' over the `ready` pipe, then blocks on the
  // `release` pipe. The constructor waits for that report, so once it returns the file is either
  // held or known not to be.
  explicit HoldingProcess(const std::u16string& path) {
    int ready[2];
    int release[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      // The child must drop its own copy of the write end; otherwise its read below would not see
      // end of file when the parent closes, and waitpid would hang.
      close(release[1]);
      IIO* writer = nullptr;
      ResultCode rc = CreateIOFromFile(path, kOpenExisting, kAccessWrite, &writer);
      char status = Succeeded(rc) ? 'h' : 'f';
      if (write(ready[1], &status, 1) == 1) {
        char ignored;
        // Returns when the parent closes its end.
        [[maybe_unused]] ssize_t n = read(release[0], &ignored, 1);
      }
      // _exit skips the exit handlers and stream flushing inherited from the parent, so the child
      // does not repeat the test program's own shutdown.
      _exit(0);
    }
    // With the parent's copy closed, a child that dies before reporting makes the read below
    // return 0 instead of blocking.
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char status = 0;
    // A failed fork leaves pid_ at -1 and the test stops the read from being tried.
    holding_ = pid_ > 0 && read(ready[0], &status, 1) == 1 && status == 'h';
    close(ready[0]);
  }

  // Lets the process end and waits for it; its open goes with it.
  ~HoldingProcess() { Finish(); }

  // True once the process holds the file open for writing.
  bool holding() const { return holding_; }

  // Lets the process end and waits for it; true when it ended normally.
  bool Finish() {
    // Closing the write end is the signal: the child's read returns 0 and it exits.
    if (release_ >= 0) {
      close(release_);
      release_ = -1;
    }
    if (pid_ <= 0) {
      return false;
    }
    int status = 0;
    pid_t ended = waitpid(pid_, &status, 0);
    // Clearing the id makes a second call harmless, which the destructor relies on after a test
    // has called Finish itself.
    pid_ = -1;
    return ended > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  // Write end of the `release` pipe, owned by this object; -1 once closed.
  int release_ = -1;
  bool holding_ = false;
};

class FileIOTest : public ::testing::Test {
 protected:
  // A stream over `name` in the test directory, opened with `mode` and `access`.
  ref_ptr<IIO> Open(const std::string& name, uint32_t mode,
                    uint32_t access = kAccessRead | kAccessWrite) {
    ref_ptr<IIO> stream;
    // A failure is recorded but does not stop the caller, so tests check the returned pointer
    // before they use it.
    EXPECT_EQ(CreateIOFromFile(dir_.Path(name), mode, access, stream.put()), rcOk) << name;
    return stream;
  }

  vyn_test::TempDir dir_;
};

TEST_F(FileIOTest, CreateIOFromFileReadsAnExistingFileFromItsStart) {
  WriteText(dir_.NarrowPath("settings"), "abcdef");
  ref_ptr<IIO> stream;
  ASSERT_EQ(CreateIOFromFile(dir_.Path("settings"), stream.put()), rcOk);
  char buffer[16] = {};
  uint32_t read = 0;
  // Six bytes are read as four, then two, then none. A short read and the end of the file both
  // return rcOk; the count alone tells them apart.
  EXPECT_EQ(stream->Read(buffer, 4, &read), rcOk);
  EXPECT_EQ(std::string(buffer, read), "abcd");
  EXPECT_EQ(stream->Read(buffer, sizeof(buffer), &read), rcOk);
  EXPECT_EQ(std::string(buffer, read), "ef");
  EXPECT_EQ(stream->Read(buffer, sizeof(buffer), &read), rcOk);
  EXPECT_EQ(read, 0u);
  // The short overload opens for reading, so the write is refused and the count keeps its starting
  // value of 7.
  uint32_t written = 7;
  EXPECT_EQ(stream->Write("x", 1, &written), rcAccessDenied);
  EXPECT_EQ(written, 7u);
}

TEST_F(FileIOTest, AFailedOpenLeavesTheOutPointerAndReleasesTheStream) {
  int32_t before = ModuleLockCount().load();
  IIO* out = kUntouched;
  EXPECT_EQ(CreateIOFromFile(dir_.Path("missing"), &out), rcPlatformFileNotFound);
  EXPECT_EQ(out, kUntouched);
  EXPECT_FALSE(std::filesystem::exists(dir_.NarrowPath("missing")));
  WriteText(dir_.NarrowPath("present"), "old");
  EXPECT_EQ(CreateIOFromFile(dir_.Path("present"), kCreateNew, kAccessWrite, &out),
            rcPlatformAlreadyExists);
  EXPECT_EQ(out, kUntouched);
  // An unchanged count shows that the stream built for each failed open was destroyed again.
  EXPECT_EQ(ModuleLockCount().load(), before);
}

TEST_F(FileIOTest, SeekWithAnotherOriginChangesNothing) {
  ref_ptr<IIO> stream = Open("data", kCreateNew);
  ASSERT_TRUE(stream);
  uint32_t written = 0;
  ASSERT_EQ(stream->Write("0123456789", 10, &written), rcOk);
  ASSERT_EQ(stream->Seek(kSeekFromStart, 4, nullptr), rcOk);
  for (uint32_t origin : {3u, 4u, 0xFFFFFFFFu}) {
    // The marker value 77 shows whether the refused call wrote to its out parameter.
    uint64_t position = 77;
    EXPECT_EQ(stream->Seek(origin, 1, &position), rcInvalidArgument) << origin;
    EXPECT_EQ(position, 77u);
  }
  uint64_t position = 0;
  // The stream still stands at 4 from the last valid seek. From there, 4 + 2 gives 6, and one back
  // from the end of ten bytes gives 9.
  EXPECT_EQ(stream->GetPosition(&position), rcOk);
  EXPECT_EQ(position, 4u);
  EXPECT_EQ(stream->Seek(kSeekFromCurrent, 2, &position), rcOk);
  EXPECT_EQ(position, 6u);
  EXPECT_EQ(stream->Seek(kSeekFromEnd, -1, &position), rcOk);
  EXPECT_EQ(position, 9u);
  EXPECT_EQ(stream->GetPosition(nullptr), rcInvalidArgument);
}

TEST_F(FileIOTest, ASeekBeforeTheStartFailsThroughTheErrorTableAndMovesNothing) {
  ref_ptr<IIO> stream = Open("data", kCreateNew);
  ASSERT_TRUE(stream);
  uint32_t written = 0;
  ASSERT_EQ(stream->Write("0123456789", 10, &written), rcOk);
  ASSERT_EQ(stream->Seek(kSeekFromStart, 4, nullptr), rcOk);
  struct Case {
    uint32_t origin;
    int64_t offset;
  };
  // Windows refuses these with ERROR_NEGATIVE_SEEK (131), which the table maps to the
  // unspecified platform code.
  for (const Case& c :
       {Case{kSeekFromStart, -1}, Case{kSeekFromCurrent, -5}, Case{kSeekFromEnd, -11}}) {
    SCOPED_TRACE(testing::Message() << "origin " << c.origin << ", offset " << c.offset);
    uint64_t position = 77;
    EXPECT_EQ(stream->Seek(c.origin, c.offset, &position), rcPlatformUnspecified);
    EXPECT_EQ(position, 77u);
    EXPECT_EQ(stream->GetPosition(&position), rcOk);
    EXPECT_EQ(position, 4u);
  }
}

TEST_F(FileIOTest, FlushOfAStreamOpenedForReadingOnlyIsAccessDenied) {
  WriteText(dir_.NarrowPath("settings"), "abc");
  ref_ptr<IIO> reader;
  ASSERT_EQ(CreateIOFromFile(dir_.Path("settings"), reader.put()), rcOk);
  EXPECT_EQ(reader->Flush(), rcAccessDenied);
  // The reader has to go first, because an open reader makes an open for writing a sharing
  // violation.
  reader.reset();
  ref_ptr<IIO> writer = Open("settings", kOpenExisting, kAccessWrite);
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->Flush(), rcOk);
}

TEST_F(FileIOTest, APathWhoseFolderIsMissingIsPathNotFound) {
  WriteText(dir_.NarrowPath("plain"), "x");
  struct Case {
    const char* name;
    uint32_t mode;
    ResultCode rc;
  };
  // A missing last component is file-not-found, while a missing folder above it is path-not-found,
  // even for the modes that create files. In "plain/settings" the parent exists but is a regular
  // file, which counts as a missing folder too.
  const Case cases[] = {
      {"missing/settings", kOpenExisting, rcPlatformPathNotFound},
      {"missing/settings", kCreateAlways, rcPlatformPathNotFound},
      {"missing/settings", kOpenAlways, rcPlatformPathNotFound},
      {"missing/deeper/settings", kCreateNew, rcPlatformPathNotFound},
      {"plain/settings", kCreateNew, rcPlatformPathNotFound},
      {"settings", kOpenExisting, rcPlatformFileNotFound},
      {"settings", kTruncateExisting, rcPlatformFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << ", mode " << c.mode);
    IIO* out = kUntouched;
    EXPECT_EQ(CreateIOFromFile(dir_.Path(c.name), c.mode, kAccessRead | kAccessWrite, &out), c.rc);
    EXPECT_EQ(out, kUntouched);
  }
  IIO* out = kUntouched;
  EXPECT_EQ(CreateIOFromFile(dir_.Path("missing/settings"), &out), rcPlatformPathNotFound);
  // The creating modes must not have made the folder on the way.
  EXPECT_FALSE(std::filesystem::exists(dir_.NarrowPath("missing")));
}

TEST_F(FileIOTest, PositionsBeyondFourGibibytesKeepAllTheirBits) {
  ref_ptr<IIO> stream = Open("sparse", kCreateNew);
  ASSERT_TRUE(stream);
  // Needs 33 bits, so a position cut to 32 bits anywhere on the way would come back as 0x23456789.
  constexpr uint64_t kFar = 0x123456789ull;
  uint64_t position = 0;
  ASSERT_EQ(stream->Seek(kSeekFromStart, static_cast<int64_t>(kFar), &position), rcOk);
  EXPECT_EQ(position, kFar);
  uint32_t written = 0;
  ASSERT_EQ(stream->Write("z", 1, &written), rcOk);
  uint64_t size = 0;
  EXPECT_EQ(stream->GetSize(&size), rcOk);
  EXPECT_EQ(size, kFar + 1);
  EXPECT_EQ(stream->GetPosition(&position), rcOk);
  EXPECT_EQ(position, kFar + 1);
  // The low 32 bits of this offset are all zero, so a truncated offset would not move at all. The
  // right result is 0x12345678A - 0x100000000 = 0x2345678A.
  EXPECT_EQ(stream->Seek(kSeekFromCurrent, -0x100000000ll, &position), rcOk);
  EXPECT_EQ(position, kFar + 1 - 0x100000000ull);
  EXPECT_EQ(stream->Seek(kSeekFromEnd, -1, &position), rcOk);
  EXPECT_EQ(position, kFar);
  char byte = 0;
  uint32_t read = 0;
  EXPECT_EQ(stream->Read(&byte, 1, &read), rcOk);
  EXPECT_EQ(read, 1u);
  EXPECT_EQ(byte, 'z');
}

TEST_F(FileIOTest, SetSizeCutsTheFileAndLeavesThePositionAtTheNewEnd) {
  ref_ptr<IIO> stream = Open("cut", kCreateNew);
  ASSERT_TRUE(stream);
  std::string content(100, 'c');
  uint32_t written = 0;
  ASSERT_EQ(stream->Write(content.data(), 100, &written), rcOk);
  ASSERT_EQ(stream->Seek(kSeekFromStart, 10, nullptr), rcOk);
  // The position was 10 and the size 100. Cutting to 40 moves the position to 40 rather than
  // leaving it at 10, so the read below finds the end of the file.
  EXPECT_EQ(stream->SetSize(40), rcOk);
  uint64_t position = 0;
  uint64_t size = 0;
  EXPECT_EQ(stream->GetPosition(&position), rcOk);
  EXPECT_EQ(position, 40u);
  EXPECT_EQ(stream->GetSize(&size), rcOk);
  EXPECT_EQ(size, 40u);
  char buffer[8];
  // Starts at a nonzero value to show that the read stores the 0.
  uint32_t read = 9;
  EXPECT_EQ(stream->Read(buffer, sizeof(buffer), &read), rcOk);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(stream->Flush(), rcOk);
  EXPECT_EQ(std::filesystem::file_size(dir_.NarrowPath("cut")), 40u);
}

TEST_F(FileIOTest, AFileHeldForWritingInThisProcessIsRefusedUntilReleased) {
  WriteText(dir_.NarrowPath("held"), "old");
  ref_ptr<IIO> writer = Open("held", kOpenExisting, kAccessWrite);
  ASSERT_TRUE(writer);
  IIO* out = kUntouched;
  // The short overload asks for shared reading, which still conflicts with a writer that is
  // already open.
  EXPECT_EQ(CreateIOFromFile(dir_.Path("held"), &out), rcPlatformSharingViolation);
  EXPECT_EQ(out, kUntouched);
  writer.reset();
  ref_ptr<IIO> reader;
  EXPECT_EQ(CreateIOFromFile(dir_.Path("held"), reader.put()), rcOk);
  ref_ptr<IIO> second_reader;
  EXPECT_EQ(CreateIOFromFile(dir_.Path("held"), second_reader.put()), rcOk);
  // Two readers can share the file, but while they hold it a writer is refused.
  EXPECT_EQ(CreateIOFromFile(dir_.Path("held"), kOpenExisting, kAccessWrite, &out),
            rcPlatformSharingViolation);
  EXPECT_EQ(out, kUntouched);
}

TEST_F(FileIOTest, AFileHeldForWritingByAnotherProcessIsRefused) {
  WriteText(dir_.NarrowPath("held"), "old");
  HoldingProcess holder(dir_.Path("held"));
  ASSERT_TRUE(holder.holding());
  IIO* out = kUntouched;
  EXPECT_EQ(CreateIOFromFile(dir_.Path("held"), &out), rcPlatformSharingViolation);
  EXPECT_EQ(out, kUntouched);
  // Finish waits for the child to end, so its hold on the file is gone before the next open.
  ASSERT_TRUE(holder.Finish());
  ref_ptr<IIO> reader;
  EXPECT_EQ(CreateIOFromFile(dir_.Path("held"), reader.put()), rcOk);
}

TEST_F(FileIOTest, QueryInterfaceAnswersIObjectAndIIOOnly) {
  ref_ptr<IIO> stream = Open("q", kCreateNew);
  ASSERT_TRUE(stream);
  for (InterfaceId id : {IObject::kId, IIO::kId}) {
    void* out = nullptr;
    ASSERT_EQ(stream->QueryInterface(id, &out), rcOk) << id;
    EXPECT_EQ(out, static_cast<void*>(stream.get()));
    // The query added a reference of its own; releasing it leaves the one held by `stream`.
    EXPECT_EQ(static_cast<IIO*>(out)->Release(), 1u);
  }
  for (InterfaceId id : {1u, 9u, 11u, 0x80077A33u, 0xFFFFFFFFu}) {
    // Starts non-null to show that a refused query clears it, unlike CreateIOFromFile, which
    // leaves its out pointer alone on failure.
    void* out = &id;
    EXPECT_EQ(stream->QueryInterface(id, &out), rcInterfaceNotSupported) << id;
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(stream->AddRef(), 2u);
  EXPECT_EQ(stream->Release(), 1u);
}

TEST_F(FileIOTest, AStreamHoldsOneModuleLockWhileItLives) {
  int32_t before = ModuleLockCount().load();
  ref_ptr<IIO> stream = Open("lock", kCreateNew);
  ASSERT_TRUE(stream);
  EXPECT_EQ(ModuleLockCount().load(), before + 1);
  stream.reset();
  EXPECT_EQ(ModuleLockCount().load(), before);
}

}  // namespace
}  // namespace ozo
