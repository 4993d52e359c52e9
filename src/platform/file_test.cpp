/*
 * Runs the file, directory and search functions on real files in a test directory and checks both
 * the returned code and what is left on disk. The fixture's Open turns a short name into a path
 * there and keeps a successful handle in a ScopedFile, so its lock lasts until the test resets it
 * or the fixture goes. WriteText and ReadText use standard streams, which take no flock, so
 * content can be prepared and inspected while a handle is held. Tables of cases cover the modes,
 * sharing and missing paths.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/utf8.h"
#include "tests/support/common/temp_dir.h"

namespace platform {
namespace {

// ShareLock gives kReadShared a shared lock and kReadWrite an exclusive one, so an open with
// kReadWrite conflicts with any other open of the same file.
constexpr uint32_t kReadShared = kAccessRead | kShareRead;
constexpr uint32_t kReadWrite = kAccessRead | kAccessWrite;

void WriteText(const std::string& path, const std::string& text) {
  // The temporary stream is flushed and closed at the end of this statement, so the text is in the
  // file before the caller goes on. Earlier content is replaced.
  std::ofstream(path, std::ios::binary) << text;
}

// The file's content, or nullopt when there is no file.
std::optional<std::string> ReadText(const std::string& path) {
  // A stream that failed to open would yield "" just like an empty file, so a missing file has to
  // be told apart first.
  if (!std::filesystem::exists(path)) {
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  // For an empty file this inserts nothing and sets failbit on `content`; str() still returns "".
  content << in.rdbuf();
  return content.str();
}

class FileTest : public ::testing::Test {
 protected:
  // Opens `name` in the test directory and keeps it open for the test.
  Win32Error Open(const std::string& name, uint32_t mode, uint32_t access,
                  ScopedFile* file = nullptr) {
    FileHandle handle = kInvalidFileHandle;
    Win32Error rc = OpenFile(dir_.Path(name), mode, access, &handle);
    // Without `file` the handle goes to held_ and keeps its lock until the fixture is destroyed,
    // so a later open of the same name in that test may be refused. A failed open leaves `*file`
    // as it was.
    if (rc == kErrorSuccess) {
      (file != nullptr ? *file : held_.emplace_back()).reset(handle);
    }
    return rc;
  }

  vyn_test::TempDir dir_;
  // Declared after dir_ and so destroyed before it: the descriptors are closed while the directory
  // object still exists.
  std::vector<ScopedFile> held_;
};

TEST_F(FileTest, OpenModesFollowTheDispositionTable) {
  struct Case {
    uint32_t mode;
    bool exists;
    Win32Error rc;
    std::optional<std::string> content;  // afterwards; nullopt: no file
  };
  // The rows for 0, 6 and 0xFFFFFFFF expect what kOpenExisting gives: a mode that OpenFlags has no
  // case for gets neither O_CREAT nor truncation.
  const Case cases[] = {
      {kCreateAlways, false, kErrorSuccess, ""},
      {kCreateAlways, true, kErrorSuccess, ""},
      {kCreateNew, false, kErrorSuccess, ""},
      {kCreateNew, true, kErrorFileExists, "old"},
      {kOpenAlways, false, kErrorSuccess, ""},
      {kOpenAlways, true, kErrorSuccess, "old"},
      {kOpenExisting, false, kErrorFileNotFound, std::nullopt},
      {kOpenExisting, true, kErrorSuccess, "old"},
      {kTruncateExisting, false, kErrorFileNotFound, std::nullopt},
      {kTruncateExisting, true, kErrorSuccess, ""},
      {0, false, kErrorFileNotFound, std::nullopt},
      {0, true, kErrorSuccess, "old"},
      {6, true, kErrorSuccess, "old"},
      {0xFFFFFFFF, false, kErrorFileNotFound, std::nullopt},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", exists " << c.exists);
    // A new name for each row, so that no row finds a file left by an earlier one.
    std::string name = "f" + std::to_string(index++);
    if (c.exists) {
      WriteText(dir_.NarrowPath(name), "old");
    }
    ScopedFile file;
    EXPECT_EQ(Open(name, c.mode, kReadWrite, &file), c.rc);
    EXPECT_EQ(file.is_open(), c.rc == kErrorSuccess);
    file.reset();
    // Compared after refusals too: a refused kCreateNew must keep "old", and a refused open must
    // not leave a new file behind.
    EXPECT_EQ(ReadText(dir_.NarrowPath(name)), c.content);
  }
}

TEST_F(FileTest, DescriptorsAreCloseOnExec) {
  ScopedFile file;
  ASSERT_EQ(Open("a", kCreateNew, kReadWrite, &file), kErrorSuccess);
  // O_CLOEXEC passed to open() shows up here as FD_CLOEXEC. Without it a program started by exec
  // would inherit the descriptor and keep the flock alive.
  EXPECT_NE(fcntl(file.get(), F_GETFD) & FD_CLOEXEC, 0);
}

// A flock belongs to the open file description, so two opens inside this one process conflict just
// as two processes would.
TEST_F(FileTest, SharingFollowsTheAccessWord) {
  struct Case {
    uint32_t first;
    uint32_t second;
    Win32Error rc;
  };
  // Only read access combined with kShareRead gives LOCK_SH. kAccessRead alone and kAccessWrite |
  // kShareRead both give LOCK_EX, while kShareWrite and kShareDelete change nothing.
  const Case cases[] = {
      {kReadShared, kReadShared, kErrorSuccess},
      {kReadShared | kShareWrite | kShareDelete, kReadShared, kErrorSuccess},
      {kReadShared, kAccessWrite | kShareRead, kErrorSharingViolation},
      {kReadShared, kAccessRead, kErrorSharingViolation},
      {kAccessRead, kReadShared, kErrorSharingViolation},
      {kAccessWrite | kShareRead, kReadShared, kErrorSharingViolation},
      {kReadWrite, kReadWrite, kErrorSharingViolation},
  };
  WriteText(dir_.NarrowPath("shared"), "old");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.first << " then " << c.second);
    ScopedFile first;
    ScopedFile second;
    ASSERT_EQ(Open("shared", kOpenExisting, c.first, &first), kErrorSuccess);
    EXPECT_EQ(Open("shared", kOpenExisting, c.second, &second), c.rc);
    first.reset();
    second.reset();
    // With both handles closed the same open succeeds, which shows that the refusal came from the
    // first lock and not from the access word itself.
    EXPECT_EQ(Open("shared", kOpenExisting, c.second, &second), kErrorSuccess);
  }
}

TEST_F(FileTest, RefusedOpensLeaveAHeldFileAsItWas) {
  WriteText(dir_.NarrowPath("held"), "old");
  ScopedFile writer;
  ASSERT_EQ(Open("held", kOpenExisting, kAccessWrite, &writer), kErrorSuccess);
  // OpenFile does not pass O_TRUNC; it empties the file with ftruncate after it has the lock.
  // Truncating any earlier would destroy "old" even though the open is refused.
  for (uint32_t mode : {kCreateAlways, kTruncateExisting}) {
    EXPECT_EQ(Open("held", mode, kReadWrite), kErrorSharingViolation) << mode;
  }
  // O_EXCL makes open() itself fail before a lock is tried, hence this code and not a sharing
  // violation.
  EXPECT_EQ(Open("held", kCreateNew, kReadWrite), kErrorFileExists);
  EXPECT_EQ(ReadText(dir_.NarrowPath("held")), "old");
}

TEST_F(FileTest, ReadWriteSeekAndSize) {
  ScopedFile file;
  ASSERT_EQ(Open("data", kCreateNew, kReadWrite, &file), kErrorSuccess);
  uint32_t written = 0;
  ASSERT_EQ(WriteFile(file.get(), "hello world", 11, &written), kErrorSuccess);
  EXPECT_EQ(written, 11u);

  uint64_t position = 99;
  // 11 bytes less 5 is position 6, where "world" starts.
  EXPECT_EQ(SeekFile(file.get(), -5, SeekOrigin::kEnd, &position), kErrorSuccess);
  EXPECT_EQ(position, 6u);
  char buffer[32] = {};
  uint32_t read = 0;
  // Only 5 of the 32 bytes asked for remain; ReadFile stops at end of file and reports the short
  // count as success.
  EXPECT_EQ(ReadFile(file.get(), buffer, sizeof(buffer), &read), kErrorSuccess);
  EXPECT_EQ(std::string(buffer, read), "world");
  EXPECT_EQ(ReadFile(file.get(), buffer, sizeof(buffer), &read), kErrorSuccess);
  EXPECT_EQ(read, 0u);

  EXPECT_EQ(SeekFile(file.get(), 2, SeekOrigin::kBegin, nullptr), kErrorSuccess);
  EXPECT_EQ(SeekFile(file.get(), 3, SeekOrigin::kCurrent, &position), kErrorSuccess);
  EXPECT_EQ(position, 5u);
  // From position 5 this would land on -1, as do the next two (0 - 1 and 11 - 12). A failed lseek
  // does not move the position, so it is still 5 below.
  EXPECT_EQ(SeekFile(file.get(), -6, SeekOrigin::kCurrent, &position), kErrorNegativeSeek);
  EXPECT_EQ(SeekFile(file.get(), -1, SeekOrigin::kBegin, &position), kErrorNegativeSeek);
  EXPECT_EQ(SeekFile(file.get(), -12, SeekOrigin::kEnd, &position), kErrorNegativeSeek);
  EXPECT_EQ(SeekFile(file.get(), 0, SeekOrigin::kCurrent, &position), kErrorSuccess);
  EXPECT_EQ(position, 5u);

  // SetFileSize seeks to the new size before it truncates, so the position afterwards is 3, not
  // the earlier 5.
  EXPECT_EQ(SetFileSize(file.get(), 3), kErrorSuccess);
  EXPECT_EQ(SeekFile(file.get(), 0, SeekOrigin::kCurrent, &position), kErrorSuccess);
  EXPECT_EQ(position, 3u);
  // Growing from 3 to 6 fills the gap with zero bytes, giving "hel" and three NULs in the file.
  EXPECT_EQ(SetFileSize(file.get(), 6), kErrorSuccess);
  uint64_t size = 0;
  EXPECT_EQ(GetFileSize(file.get(), &size), kErrorSuccess);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(FlushFile(file.get()), kErrorSuccess);
  EXPECT_EQ(file.Close(), kErrorSuccess);
  // The length is given because a string built from the literal alone would end at the first NUL.
  EXPECT_EQ(ReadText(dir_.NarrowPath("data")), std::string("hel\0\0\0", 6));
}

TEST_F(FileTest, BadArgumentsAndWrongAccessAreRefused) {
  ScopedFile reader;
  ScopedFile writer;
  ASSERT_EQ(Open("r", kCreateNew, kAccessRead, &reader), kErrorSuccess);
  ASSERT_EQ(Open("w", kCreateNew, kAccessWrite, &writer), kErrorSuccess);
  char buffer[4] = {};
  uint32_t count = 0;
  uint64_t value = 0;
  // write() fails with EBADF on a read-only descriptor. TransferFailure finds the descriptor open
  // and turns that into access denied; for kInvalidFileHandle below, the same errno means a bad
  // handle.
  EXPECT_EQ(WriteFile(reader.get(), "x", 1, &count), kErrorAccessDenied);
  // The size is in range, so EINVAL from ftruncate is taken to mean that the descriptor is not
  // writable.
  EXPECT_EQ(SetFileSize(reader.get(), 1), kErrorAccessDenied);
  EXPECT_EQ(FlushFile(reader.get()), kErrorAccessDenied);
  EXPECT_EQ(FlushFile(writer.get()), kErrorSuccess);
  EXPECT_EQ(ReadFile(writer.get(), buffer, 1, &count), kErrorAccessDenied);
  EXPECT_EQ(ReadFile(reader.get(), buffer, 1, nullptr), kErrorInvalidParameter);
  EXPECT_EQ(ReadFile(reader.get(), nullptr, 1, &count), kErrorInvalidParameter);
  EXPECT_EQ(WriteFile(writer.get(), nullptr, 1, &count), kErrorInvalidParameter);
  EXPECT_EQ(WriteFile(writer.get(), "x", 1, nullptr), kErrorInvalidParameter);
  EXPECT_EQ(GetFileSize(reader.get(), nullptr), kErrorInvalidParameter);
  // This is 2^63, one more than the largest off_t, and is refused before any seek.
  EXPECT_EQ(SetFileSize(writer.get(), 0x8000000000000000ull), kErrorInvalidParameter);

  EXPECT_EQ(ReadFile(kInvalidFileHandle, buffer, 1, &count), kErrorInvalidHandle);
  EXPECT_EQ(WriteFile(kInvalidFileHandle, "x", 1, &count), kErrorInvalidHandle);
  EXPECT_EQ(SeekFile(kInvalidFileHandle, 0, SeekOrigin::kBegin, nullptr), kErrorInvalidHandle);
  EXPECT_EQ(GetFileSize(kInvalidFileHandle, &value), kErrorInvalidHandle);
  EXPECT_EQ(FlushFile(kInvalidFileHandle), kErrorInvalidHandle);
  EXPECT_EQ(CloseFile(kInvalidFileHandle), kErrorInvalidHandle);
}

TEST_F(FileTest, DirectoriesAndImpossiblePathsAreNotOpened) {
  ASSERT_TRUE(std::filesystem::create_directory(dir_.NarrowPath("sub")));
  WriteText(dir_.NarrowPath("plain"), "x");
  FileHandle handle = kInvalidFileHandle;
  // A read-only open() of a directory succeeds and the S_ISDIR check refuses it; with write access
  // open() fails by itself. Both ways must give the same code.
  EXPECT_EQ(Open("sub", kOpenExisting, kReadShared), kErrorAccessDenied);
  EXPECT_EQ(Open("sub", kOpenExisting, kReadWrite), kErrorAccessDenied);
  // "plain" is a file, so open() fails with ENOTDIR and the code does not come from
  // MissingPathError.
  EXPECT_EQ(Open("plain/inner", kOpenAlways, kReadWrite), kErrorPathNotFound);
  // Cut at the NUL, this path would name "plain", which exists and would be opened.
  EXPECT_EQ(OpenFile(dir_.Path("plain") + u'\0' + u"tail", kOpenExisting, kReadShared, &handle),
            kErrorInvalidName);
  EXPECT_EQ(OpenFile(dir_.Path("bad") + u'\xD800', kOpenAlways, kReadWrite, &handle),
            kErrorInvalidName);
  EXPECT_EQ(OpenFile(dir_.Path("bad") + u'\xDC00' + u'\xD800', kOpenAlways, kReadWrite, &handle),
            kErrorInvalidName);
  EXPECT_EQ(handle, kInvalidFileHandle);
  // EF BF BD is U+FFFD, the replacement character that a lenient conversion would write for the
  // lone surrogate; no file of that name may appear.
  EXPECT_FALSE(std::filesystem::exists(dir_.NarrowPath("bad\xEF\xBF\xBD")));
}

// A FIFO would block a reader until a writer comes (and a writer until a reader comes): every
// open of one is refused at once, for every mode, and so is a device.
TEST_F(FileTest, FilesThatAreNotRegularAreRefusedWithoutWaiting) {
  ASSERT_EQ(mkfifo(dir_.NarrowPath("fifo").c_str(), 0600), 0);
  // open() gets through on the FIFO without waiting because of O_NONBLOCK, and the S_ISREG check
  // then refuses it before any lock or truncation.
  for (uint32_t mode : {kOpenExisting, kOpenAlways, kCreateAlways, kTruncateExisting}) {
    for (uint32_t access : {kReadShared, kReadWrite}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " access " << access);
      EXPECT_EQ(Open("fifo", mode, access), kErrorNotSupported);
    }
  }
  FileHandle handle = kInvalidFileHandle;
  EXPECT_EQ(OpenFile(u"/dev/null", kOpenExisting, kReadShared, &handle), kErrorNotSupported);
  EXPECT_EQ(handle, kInvalidFileHandle);
}

TEST_F(FileTest, ScopedFileClosesWhatItHolds) {
  FileHandle handle = kInvalidFileHandle;
  ASSERT_EQ(OpenFile(dir_.Path("a"), kCreateNew, kReadWrite, &handle), kErrorSuccess);
  ScopedFile file(handle);
  ScopedFile moved(std::move(file));
  EXPECT_FALSE(file.is_open());
  EXPECT_EQ(moved.get(), handle);
  moved.reset();
  // The descriptor number must be dead after reset(). Open nothing between these two lines, as the
  // system could hand out the same number again.
  EXPECT_EQ(fcntl(handle, F_GETFD), -1);
  // Close passes on whatever release() gives, so an empty ScopedFile reports an error here,
  // whereas reset() skips the close.
  EXPECT_EQ(moved.Close(), kErrorInvalidHandle);
}

TEST_F(FileTest, DeleteFileRemovesFilesOnly) {
  WriteText(dir_.NarrowPath("gone"), "x");
  ASSERT_TRUE(std::filesystem::create_directory(dir_.NarrowPath("sub")));
  EXPECT_EQ(DeleteFile(dir_.Path("gone")), kErrorSuccess);
  EXPECT_FALSE(std::filesystem::exists(dir_.NarrowPath("gone")));
  EXPECT_EQ(DeleteFile(dir_.Path("gone")), kErrorFileNotFound);
  EXPECT_EQ(DeleteFile(dir_.Path("sub")), kErrorAccessDenied);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.NarrowPath("sub")));
}

TEST_F(FileTest, AMissingFolderOnTheWayIsPathNotFoundAndAMissingLastElementFileNotFound) {
  WriteText(dir_.NarrowPath("plain"), "x");
  struct Case {
    const char* name;
    Win32Error error;
  };
  // "missing/..." fails with ENOENT and its parent is no folder; "plain/file" fails with ENOTDIR;
  // "file" has an existing parent, so only the last element is missing.
  const Case cases[] = {
      {"missing/file", kErrorPathNotFound},
      {"missing/deeper/file", kErrorPathNotFound},
      {"plain/file", kErrorPathNotFound},
      {"file", kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (uint32_t mode :
         {kOpenExisting, kTruncateExisting, kCreateNew, kCreateAlways, kOpenAlways}) {
      bool creates = mode == kCreateNew || mode == kCreateAlways || mode == kOpenAlways;
      if (c.error == kErrorFileNotFound && creates) {
        continue;  // these create the file
      }
      EXPECT_EQ(Open(c.name, mode, kReadWrite), c.error) << "mode " << mode;
    }
    // Expects "file" to be absent still, which holds only because the creating modes were skipped
    // for it.
    EXPECT_EQ(DeleteFile(dir_.Path(c.name)), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.NarrowPath("missing")));
  EXPECT_EQ(ReadText(dir_.NarrowPath("plain")), "x");
}

// unlink removes the name while the data lives on until the last descriptor is closed. DeleteFile
// takes no lock, so the reader's lock does not stop it, nor does the absence of kShareDelete.
TEST_F(FileTest, DeletingAnOpenFileLeavesItReadableThroughItsOpen) {
  WriteText(dir_.NarrowPath("open"), "kept");
  ScopedFile file;
  ASSERT_EQ(Open("open", kOpenExisting, kReadShared, &file), kErrorSuccess);
  EXPECT_EQ(DeleteFile(dir_.Path("open")), kErrorSuccess);
  char buffer[8] = {};
  uint32_t read = 0;
  EXPECT_EQ(ReadFile(file.get(), buffer, sizeof(buffer), &read), kErrorSuccess);
  EXPECT_EQ(std::string(buffer, read), "kept");
}

TEST_F(FileTest, CreateDirectoryMakesTheLastElementOnly) {
  WriteText(dir_.NarrowPath("file"), "x");
  EXPECT_EQ(CreateDirectory(dir_.Path("new")), kErrorSuccess);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.NarrowPath("new")));
  EXPECT_EQ(CreateDirectory(dir_.Path("new")), kErrorAlreadyExists);
  // Any existing entry blocks the name, file or folder. The code differs from the kErrorFileExists
  // that OpenFile gives for kCreateNew.
  EXPECT_EQ(CreateDirectory(dir_.Path("file")), kErrorAlreadyExists);
  EXPECT_EQ(CreateDirectory(dir_.Path("missing/child")), kErrorPathNotFound);
  EXPECT_FALSE(std::filesystem::exists(dir_.NarrowPath("missing")));
}

// The permission bits of `path`.
mode_t Permissions(const std::string& path) {
  // Zeroed, so that a failed stat returns 0 and not leftover memory.
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST_F(FileTest, OwnerOnlyFoldersAndFilesAreClosedToOthersWhateverTheUmask) {
  // With a umask of 0 the bits seen below are exactly those the functions asked for. The umask
  // belongs to the whole process, so this test uses EXPECT and no ASSERT: an early return would
  // skip the restoring call at the end.
  mode_t umask_before = umask(0);
  EXPECT_EQ(CreateOwnerOnlyDirectory(dir_.Path("private")), kErrorSuccess);
  EXPECT_EQ(CreateOwnerOnlyDirectory(dir_.Path("private")), kErrorAlreadyExists);
  EXPECT_EQ(CreateOwnerOnlyDirectory(dir_.Path("missing/child")), kErrorPathNotFound);
  EXPECT_EQ(Permissions(dir_.NarrowPath("private")), 0700u);

  EXPECT_EQ(Open("private/new", kCreateAlways, kAccessWrite | kOwnerOnly), kErrorSuccess);
  EXPECT_EQ(Permissions(dir_.NarrowPath("private/new")), 0600u);
  // A file that was open to others before is narrowed when it is replaced.
  WriteText(dir_.NarrowPath("shared"), "old");
  chmod(dir_.NarrowPath("shared").c_str(), 0644);
  // open() ignores its mode argument for an existing file, so going from 0644 to 0600 depends on
  // the fchmod in OpenFile.
  EXPECT_EQ(Open("shared", kCreateAlways, kAccessWrite | kOwnerOnly), kErrorSuccess);
  EXPECT_EQ(Permissions(dir_.NarrowPath("shared")), 0600u);
  EXPECT_EQ(ReadText(dir_.NarrowPath("shared")), "");
  // Without the bit the mode follows the umask as before.
  EXPECT_EQ(Open("plain", kCreateAlways, kAccessWrite), kErrorSuccess);
  EXPECT_EQ(Permissions(dir_.NarrowPath("plain")), 0666u);
  umask(umask_before);
}

TEST_F(FileTest, DirectorySearchListsEntriesButTheDotNames) {
  WriteText(dir_.NarrowPath("a"), "x");
  WriteText(dir_.NarrowPath("B.bin"), "x");
  // Mixes two-byte characters, a space and a code point that takes a surrogate pair in UTF-16 and
  // four bytes in UTF-8, so the name is converted both ways.
  const std::u16string unusual = u"r\u00E9sum\u00E9 \U0001F600";
  FileHandle handle = kInvalidFileHandle;
  ASSERT_EQ(OpenFile(Utf8ToUtf16(dir_.path()) + u'/' + unusual, kCreateNew, kReadWrite, &handle),
            kErrorSuccess);
  CloseFile(handle);
  EXPECT_TRUE(std::filesystem::exists(dir_.NarrowPath("r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x98\x80")));
  ASSERT_TRUE(std::filesystem::create_directory(dir_.NarrowPath("sub")));
  std::filesystem::create_symlink(dir_.NarrowPath("a"), dir_.NarrowPath("link"));

  DirectorySearch search;
  ASSERT_EQ(search.Open(Utf8ToUtf16(dir_.path())), kErrorSuccess);
  std::map<std::u16string, uint32_t> found;
  DirectoryEntry entry;
  Win32Error rc = kErrorSuccess;
  // The bound ends the loop even if Next never reported the end.
  for (int i = 0; i < 100 && (rc = search.Next(&entry)) == kErrorSuccess; ++i) {
    // emplace fails on a name seen before, so an entry listed twice is caught. The map also makes
    // the comparison independent of readdir's order.
    EXPECT_TRUE(found.emplace(entry.name, entry.attributes).second);
  }
  EXPECT_EQ(rc, kErrorNoMoreFiles);
  EXPECT_EQ(search.Next(&entry), kErrorNoMoreFiles);
  std::map<std::u16string, uint32_t> expected = {
      {u"a", 0},
      {u"B.bin", 0},
      {unusual, 0},
      {u"sub", kFileAttributeDirectory},
      {u"link", kFileAttributeReparsePoint},
  };
  // "link" points to a regular file yet must show as a reparse point: links are reported, not
  // followed.
  EXPECT_EQ(found, expected);
  search.Close();
  EXPECT_EQ(search.Next(&entry), kErrorInvalidHandle);
}

TEST_F(FileTest, DirectorySearchReportsMissingAndEmptyDirectories) {
  ASSERT_TRUE(std::filesystem::create_directory(dir_.NarrowPath("empty")));
  WriteText(dir_.NarrowPath("file"), "x");
  DirectorySearch search;
  DirectoryEntry entry;
  EXPECT_EQ(search.Next(&entry), kErrorInvalidHandle);
  EXPECT_EQ(search.Open(dir_.Path("missing")), kErrorPathNotFound);
  // Open drops the previous listing before it tries the new path, so after a failure there is
  // nothing left to search.
  EXPECT_EQ(search.Open(dir_.Path("file")), kErrorPathNotFound);
  ASSERT_EQ(search.Open(dir_.Path("empty")), kErrorSuccess);
  // Even an empty directory yields "." and "..", which Next skips before it reports the end.
  EXPECT_EQ(search.Next(&entry), kErrorNoMoreFiles);
  // The listing stays open after its end, so the null entry is what gets refused here.
  EXPECT_EQ(search.Next(nullptr), kErrorInvalidParameter);
}

}  // namespace
}  // namespace platform
