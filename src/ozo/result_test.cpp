/*
 * Checks how result codes read as text and how operating system failures become result codes. Some
 * tests call the lookup directly with fixed numbers. The fixture tests start one step earlier,
 * from an actual file operation or an errno value, and follow it through the Windows error to the
 * code and its message. The sweeps over number ranges look for gaps in the mappings, while the
 * tables pin exact pairs.
 */
#include "ozo/result.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/file.h"
#include "platform/win32_error.h"
#include "tests/support/common/temp_dir.h"

namespace ozo {
namespace {

// The fallback text depends on the range of the code. 0x80000072 has no message and gives the
// general fallback, while 0x80010110, with 0x0001 in its upper half below the sign bit, gives the
// platform one. 0x00010005 gives the platform fallback too, although it isn't negative, so the
// sign bit plays no part in that choice.
TEST(ResultTest, MessagesFollowThePlatformRangeTest) {
  struct Case {
    uint32_t code;
    std::u16string_view message;
  };
  const Case cases[] = {
      {0x00000000, u"No error"},
      {0x00000001, u"False"},
      {0x80000001, u"Interface not supported"},
      {0x8000004C, u"Not found"},
      {0x80000221, u"Operation timeout"},
      {0x80000072, u"Unknown result code"},
      {0x80010106, u"Wait abandoned"},
      {0x80010109, u"Invalid path name"},
      {0x80010110, u"Unknown platform result code"},
      {0x00010005, u"Unknown platform result code"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetResultCodeMessage(MakeResult(c.code)), c.message) << std::hex << c.code;
  }
}

// 0x80000000 is the edge: the sign bit alone, with no other bit set, already counts as a failure.
// rcFalse is not rcOk and still isn't a failure, so callers can't treat Failed as "differs from
// rcOk".
TEST(ResultTest, FailedMeansNegative) {
  EXPECT_FALSE(Failed(rcOk));
  EXPECT_FALSE(Failed(rcFalse));
  EXPECT_TRUE(Failed(rcNotFound));
  EXPECT_TRUE(Failed(MakeResult(0x80000000)));
}

// Real failures of the operating system, each carried through the whole chain: errno, the port
// layer's Windows error, ResultFromWin32Error, GetResultCodeMessage.
class ResultChainTest : public ::testing::Test {
 protected:
  // Opens `name` in the test directory; the Windows error of the open.
  platform::Win32Error Open(const std::string& name, uint32_t mode, uint32_t access,
                            platform::ScopedFile* file = nullptr) {
    platform::FileHandle handle = platform::kInvalidFileHandle;
    platform::Win32Error error = platform::OpenFile(dir_.Path(name), mode, access, &handle);
    // A caller that passes `file` keeps the handle open for as long as that object lives.
    // Otherwise a successful open is closed at once, so that a case which unexpectedly succeeds
    // doesn't hold the file and disturb later cases.
    if (file != nullptr) {
      file->reset(handle);
    } else if (error == platform::kErrorSuccess) {
      platform::CloseFile(handle);
    }
    return error;
  }

  vyn_test::TempDir dir_;
};

TEST_F(ResultChainTest, OperatingSystemFailuresEndInTheMessageOfTheirMeaning) {
  constexpr uint32_t kReadWrite = platform::kAccessRead | platform::kAccessWrite;
  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed before the opens below.
  std::ofstream(dir_.NarrowPath("present")) << "x";
  std::filesystem::create_directory(dir_.NarrowPath("folder"));
  // Stays open until the test ends; the "held for writing" case gets its sharing violation from
  // this handle.
  platform::ScopedFile writer;
  ASSERT_EQ(Open("held", platform::kCreateNew, platform::kAccessWrite, &writer),
            platform::kErrorSuccess);
  // Opened with read access alone, which is why the write in the table is denied.
  platform::ScopedFile reader;
  ASSERT_EQ(Open("present", platform::kOpenExisting, platform::kAccessRead, &reader),
            platform::kErrorSuccess);
  char buffer[4];
  uint32_t count = 0;
  struct Case {
    const char* what;
    // Kept as a callable so that the failure happens in the loop, under its own trace, and not
    // while the table is built.
    std::function<platform::Win32Error()> fail;
    ResultCode code;
    std::u16string_view message;
  };
  // Neighbouring cases differ in one detail that decides the code. "missing" lacks just the last
  // part of the path and gives file not found, while "gone/file" lacks the folder and gives path
  // not found. The long name has NAME_MAX + 1 characters, one more than a file name may have.
  const Case cases[] = {
      {"missing file", [&] { return Open("missing", platform::kOpenExisting, kReadWrite); },
       rcPlatformFileNotFound, u"File not found"},
      {"missing folder", [&] { return Open("gone/file", platform::kCreateAlways, kReadWrite); },
       rcPlatformPathNotFound, u"Path not found"},
      {"file not a folder", [&] { return Open("present/file", platform::kOpenAlways, kReadWrite); },
       rcPlatformPathNotFound, u"Path not found"},
      {"file exists", [&] { return Open("present", platform::kCreateNew, kReadWrite); },
       rcPlatformAlreadyExists, u"Already exists"},
      {"folder exists", [&] { return platform::CreateDirectory(dir_.Path("folder")); },
       rcPlatformAlreadyExists, u"Already exists"},
      {"folder opened as a file", [&] { return Open("folder", platform::kOpenExisting, 1); },
       rcAccessDenied, u"Access denied"},
      {"write to a reader", [&] { return platform::WriteFile(reader.get(), "x", 1, &count); },
       rcAccessDenied, u"Access denied"},
      {"held for writing", [&] { return Open("held", platform::kOpenExisting, kReadWrite); },
       rcPlatformSharingViolation, u"Sharing violation"},
      {"closed handle",
       [&] { return platform::ReadFile(platform::kInvalidFileHandle, buffer, 1, &count); },
       rcPlatformInvalidHandle, u"Invalid handle"},
      {"name too long",
       [&] { return Open(std::string(NAME_MAX + 1, 'n'), platform::kCreateNew, kReadWrite); },
       rcPlatformInvalidPathName, u"Invalid path name"},
      {"negative seek",
       [&] { return platform::SeekFile(reader.get(), -1, platform::SeekOrigin::kBegin, nullptr); },
       rcPlatformUnspecified, u"Unspecified platform error"},
      {"no count", [&] { return platform::ReadFile(reader.get(), buffer, 1, nullptr); },
       rcInvalidArgument, u"Invalid argument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResultCode code = ResultFromWin32Error(c.fail());
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(GetResultCodeMessage(code), c.message);
  }
}

// Walks errno 1 to 199 in four contexts, 796 pairs, and requires a failure with a message other
// than the two fallbacks. The checks are EXPECTs, so one run reports each pair that breaks the
// rule.
TEST_F(ResultChainTest, EveryErrnoReachesAFailureWithAMessageOfItsOwn) {
  const platform::ErrnoContext contexts[] = {
      platform::ErrnoContext::kFile, platform::ErrnoContext::kDirectory,
      platform::ErrnoContext::kShareLock, platform::ErrnoContext::kSeek};
  for (platform::ErrnoContext context : contexts) {
    for (int error = 1; error < 200; ++error) {
      SCOPED_TRACE(testing::Message()
                   << "errno " << error << ", context " << static_cast<int>(context));
      ResultCode code = ResultFromWin32Error(platform::Win32ErrorFromErrno(error, context));
      EXPECT_TRUE(Failed(code));
      EXPECT_NE(GetResultCodeMessage(code), u"Unknown result code");
      EXPECT_NE(GetResultCodeMessage(code), u"Unknown platform result code");
    }
    // Zero means no error whatever the context, so it has to stay outside the loop over failures.
    EXPECT_EQ(ResultFromWin32Error(platform::Win32ErrorFromErrno(0, context)), rcOk);
  }
}

TEST(ResultTest, AWindowsErrorNeverReadsAsSuccess) {
  EXPECT_EQ(ResultFromWin32Error(0), rcOk);
  // ASSERT ends the test at the first bad number, which keeps a broken mapping from printing
  // thousands of lines.
  for (uint32_t error = 1; error <= 16000; ++error) {
    ASSERT_TRUE(Failed(ResultFromWin32Error(error))) << error;
  }
  EXPECT_EQ(ResultFromWin32Error(183), rcPlatformAlreadyExists);
  EXPECT_EQ(ResultFromWin32Error(2), rcPlatformFileNotFound);
  // A number without a result code of its own falls back to the unspecified failure, so it still
  // counts as failed.
  EXPECT_EQ(ResultFromWin32Error(999), rcPlatformUnspecified);
}

}  // namespace
}  // namespace ozo
