/*
 * Checks the errno translation with a table of pairs, then the fallback for values without a
 * match, and last the variant that reads the calling thread's errno. Values that depend on the
 * context appear with the context that changes them.
 */
#include "platform/win32_error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace platform {
namespace {

TEST(Win32ErrorTest, ErrnoValuesMapToTheWindowsErrorsOfTheSameMeaning) {
  struct Case {
    int error;
    ErrnoContext context;
    Win32Error windows;
  };
  const Case cases[] = {
      {0, ErrnoContext::kFile, kErrorSuccess},
      {ENOENT, ErrnoContext::kFile, kErrorFileNotFound},
      {ENOENT, ErrnoContext::kDirectory, kErrorPathNotFound},
      {ENOTDIR, ErrnoContext::kFile, kErrorPathNotFound},
      {EACCES, ErrnoContext::kFile, kErrorAccessDenied},
      {EPERM, ErrnoContext::kFile, kErrorAccessDenied},
      {EROFS, ErrnoContext::kFile, kErrorAccessDenied},
      {EISDIR, ErrnoContext::kFile, kErrorAccessDenied},
      {EBADF, ErrnoContext::kFile, kErrorInvalidHandle},
      {ENOMEM, ErrnoContext::kFile, kErrorNotEnoughMemory},
      {EEXIST, ErrnoContext::kFile, kErrorFileExists},
      {EEXIST, ErrnoContext::kDirectory, kErrorAlreadyExists},
      {EINVAL, ErrnoContext::kFile, kErrorInvalidParameter},
      {ENOSPC, ErrnoContext::kFile, kErrorDiskFull},
      {ENAMETOOLONG, ErrnoContext::kFile, kErrorInvalidName},
      {EWOULDBLOCK, ErrnoContext::kShareLock, kErrorSharingViolation},
  };
  for (const Case& c : cases) {
    // Adds the errno value to a failure message, since the comparison alone shows only the Windows
    // numbers.
    SCOPED_TRACE(c.error);
    EXPECT_EQ(Win32ErrorFromErrno(c.error, c.context), c.windows);
  }
}

TEST(Win32ErrorTest, UnlistedErrnoValuesMapToAnUnmappedWindowsError) {
  // EWOULDBLOCK belongs here because the default context is kFile; the table above expects a
  // sharing violation for it under kShareLock.
  for (int error : {EIO, EXDEV, ELOOP, EWOULDBLOCK}) {
    EXPECT_EQ(Win32ErrorFromErrno(error), kErrorIoDevice) << error;
  }
}

TEST(Win32ErrorTest, LastErrorReadsErrno) {
  errno = ENOENT;
  EXPECT_EQ(LastWin32Error(), kErrorFileNotFound);
  // Set again because the calls and the check in between may have changed errno.
  errno = ENOENT;
  EXPECT_EQ(LastWin32Error(ErrnoContext::kDirectory), kErrorPathNotFound);
}

}  // namespace
}  // namespace platform
